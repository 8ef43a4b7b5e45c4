#pragma once

#include <string>

class Messages;

// Replaces the file at `path` with `text` as a whole: written to a file of
// this process's own beside it, then renamed over it, so a reader or a crash
// sees the old file or the new one, never a part. A failure is reported to
// Messages ("cannot write PATH: reason") and leaves the old file as it was.
bool replaceWholeFile(const std::string& path, const std::string& text, Messages& messages);
