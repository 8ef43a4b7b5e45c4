#pragma once

// The text form of a track's keys, for people and for version control: one
// key a line, "ROW VALUE INTERPOLATION", rows ascending, the value as the
// shortest decimal that reads back as the same float, the interpolation by
// name (step, linear, smooth, ramp). A key set in the editor is one changed
// line in a diff of this form. Pure text: no files, no output.
//
// Reading takes the same form back, and also blank lines and lines starting
// with '#', and keys in any order; it refuses the first line that is not a
// key, and a row given twice, so a half-resolved merge never becomes keys.

#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "sync.h"

// One key a line, each ended by a line break.
std::string formatTrackText(const std::vector<sync_key>& keys);

// The keys of the text (ascending by row), or what is wrong with it, placed
// at its line of the text called `name` ("<stdin>").
Result<std::vector<sync_key>> parseTrackText(std::string_view text, const std::string& name);
