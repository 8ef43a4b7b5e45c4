#pragma once

#include <string>
#include <vector>

#include "result.h"

// The lines of a small file of the editor's own that a person may also edit
// (bookmarks, folds), each without its "\n"; a last line without one still
// counts. An absent file has no lines. One that is there but is no regular
// file, or is larger than a megabyte, fails ("cannot read PATH: why; it is
// left as it is"): the caller says so until the next key and then leaves
// the file as it is. Such files are written with replaceFile (replaceFile.h).
Result<std::vector<std::string>> readSmallFileLines(const std::string& path);
