#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

// What the user types into the editor's prompt, read strictly: the whole
// text must be the number, so "1.2.3" or "12abc" never become a partial key.
// A failure says why, for the prompt's caller to say.
Result<float> parseValue(std::string_view text);
// A row for the cursor: 0 up to the largest signed 32-bit row.
Result<int32_t> parseRow(std::string_view text);

// A key value in at most `width` characters, as exact as that allows.
std::string formatValue(float value, int width);
