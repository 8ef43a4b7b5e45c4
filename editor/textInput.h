#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Messages;

// What the user types into the editor's prompt, read strictly: the whole
// text must be the number, so "1.2.3" or "12abc" never become a partial key.
// A failure is reported to Messages and gives nullopt.
std::optional<float> parseValue(std::string_view text, Messages& messages);
// A row for the cursor: 0 up to the largest signed 32-bit row.
std::optional<int32_t> parseRow(std::string_view text, Messages& messages);

// A key value in at most `width` characters, as exact as that allows.
std::string formatValue(float value, int width);
