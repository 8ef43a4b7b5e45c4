/*
 * Converts between typed text and numbers. Both parsers strip outer spaces, let from_chars read
 * the rest and demand that it used every character, then tell malformed text from a number out of
 * range; formatValue() goes the other way and fits a value to a width.
 */
#include "textInput.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}
}

Result<float> parseValue(std::string_view text)
{
    std::string_view number = trimmed(text);
    // from_chars takes no "+", and it does not depend on the locale's decimal point.
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    float value = 0.0f;
    // For a number too large, `end` still lies behind it, so "1e99" is called out of range but
    // "1e99x" not a number.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || end != number.data() + number.size()
        || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return failed("not a number: " + quoted(text));
    }
    // from_chars also accepts "inf" and "nan"; isfinite turns them away.
    if (error == std::errc::result_out_of_range || !std::isfinite(value)) {
        return failed("value out of range: " + quoted(text));
    }
    return value;
}

Result<int32_t> parseRow(std::string_view text)
{
    std::string_view number = trimmed(text);
    // Read in 64 bits so that 2147483648 or -1 parses and gets the range message.
    int64_t row = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), row);
    if (number.empty() || end != number.data() + number.size()
        || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return failed("not a row number: " + quoted(text));
    }
    if (error == std::errc::result_out_of_range || row < 0 || row > std::numeric_limits<int32_t>::max()) {
        return failed("row out of range: " + quoted(text) + " (rows go from 0 to 2147483647)");
    }
    return static_cast<int32_t>(row);
}

// In 8 characters, 1234567.125 is too long with three decimals and with 8 digits ("1234567.1"),
// and fits with 7 as "1234567". If even one digit is too long, the text is cut.
std::string formatValue(float value, int width)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    // Values too large for fixed notation fall back to fewer significant digits.
    for (int digits = 8; static_cast<int>(std::string_view(text).size()) > width && digits > 0; --digits)
        std::snprintf(text, sizeof text, "%.*g", digits, value);
    return std::string(text).substr(0, static_cast<size_t>(std::max(width, 0)));
}
