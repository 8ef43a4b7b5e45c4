#pragma once

#include <optional>
#include <string>
#include <vector>

class Messages;

// Replaces the file at `path` with `text` as a whole (replaceFile.h), so a
// reader or a crash sees the old file or the new one, never a part. A failure is reported to
// Messages ("cannot write PATH: reason") and leaves the old file as it was.
bool replaceWholeFile(const std::string& path, const std::string& text, Messages& messages);

// The lines of a small file of the editor's own that a person may also edit
// (bookmarks, folds), each without its "\n"; a last line without one still
// counts. An absent file has no lines. One that is there but is no regular
// file, or is larger than a megabyte, is reported until the next key ("cannot
// read PATH: why") and gives nothing: the caller then leaves it as it is.
std::optional<std::vector<std::string>> readSmallFileLines(const std::string& path, Messages& messages);
