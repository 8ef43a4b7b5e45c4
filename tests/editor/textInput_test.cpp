/*
 * Checks how typed text becomes a float or a row number, and how a float is written back in a
 * limited number of characters. Both parsers return either a value or a failure text, so each
 * table row gives the two together, with an empty message standing for success.
 */
#include <gtest/gtest.h>

#include "results.h"
#include "textInput.h"

namespace {
// Spaces around a number are accepted, but trailing letters are not. 1e39 is well formed yet
// beyond the float range, and inf and nan are refused with that same message.
TEST(TextInput, ValuesAreReadWhollyOrRefusedWithTheReason)
{
    struct Case {
        const char* typed;
        std::optional<float> value;
        const char* message;
    };
    const Case cases[] = {
        {"1.5", 1.5f, ""},
        {"-2", -2.0f, ""},
        {" 3 ", 3.0f, ""},
        {"+4", 4.0f, ""},
        {".25", 0.25f, ""},
        {"1e3", 1000.0f, ""},
        {"1.2.3", std::nullopt, "not a number: \"1.2.3\""},
        {"12abc", std::nullopt, "not a number: \"12abc\""},
        {"-", std::nullopt, "not a number: \"-\""},
        {"", std::nullopt, "not a number: \"\""},
        {"1e39", std::nullopt, "value out of range: \"1e39\""},
        {"inf", std::nullopt, "value out of range: \"inf\""},
        {"nan", std::nullopt, "value out of range: \"nan\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const Result<float> value = parseValue(c.typed);
        EXPECT_EQ(value ? std::optional(*value) : std::nullopt, c.value);
        EXPECT_EQ(failureTextOf(value), c.message);
    }
}

TEST(TextInput, RowsMustLieBetweenZeroAndTheLargestSigned32BitRow)
{
    struct Case {
        const char* typed;
        std::optional<int32_t> row;
        const char* message;
    };
    // A negative or overlong whole number is reported as out of range, even with twenty digits,
    // which no 64-bit integer holds. Other text is not a row number at all.
    const Case cases[] = {
        {"0", 0, ""},
        {"2147483647", 2147483647, ""},
        {"2147483648", std::nullopt, "row out of range: \"2147483648\" (rows go from 0 to 2147483647)"},
        {"99999999999999999999", std::nullopt,
         "row out of range: \"99999999999999999999\" (rows go from 0 to 2147483647)"},
        {"-1", std::nullopt, "row out of range: \"-1\" (rows go from 0 to 2147483647)"},
        {"12x", std::nullopt, "not a row number: \"12x\""},
        {"1.5", std::nullopt, "not a row number: \"1.5\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const Result<int32_t> row = parseRow(c.typed);
        EXPECT_EQ(row ? std::optional(*row) : std::nullopt, c.row);
        EXPECT_EQ(failureTextOf(row), c.message);
    }
}

TEST(TextInput, ValuesAreShownWithinTheirWidth)
{
    EXPECT_EQ(formatValue(1.0f, 9), "1.000");
    EXPECT_EQ(formatValue(-0.125f, 9), "-0.125");
    // Three decimals would take ten characters here, so fewer are shown. The last case fills all
    // nine with its exponent form.
    EXPECT_EQ(formatValue(123456.5f, 9), "123456.5");
    EXPECT_EQ(formatValue(-3.0e30f, 9), "-3e+30");
    EXPECT_EQ(formatValue(-1.2345678e30f, 9), "-1.23e+30");
}
}
