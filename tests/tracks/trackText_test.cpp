/*
 * Pins the text form of keys from both directions. Keys are formatted, compared with the expected
 * text and parsed back; hand-written texts then cover the looser input that parsing takes, and the
 * errors it gives with file name, line and reason.
 */
#include <gtest/gtest.h>

#include "results.h"
#include "trackText.h"

namespace {
// Here -0.0f equals 0.0f, so a lost sign is noticed only by the comparison of the text.
bool operator==(const sync_key& a, const sync_key& b)
{
    return a.row == b.row && a.value == b.value && a.interpolation == b.interpolation;
}
}

TEST(TrackText, KeysReadBackExactlyAsTheyWereWritten)
{
    // Rows ascend because parsing returns them so and the loop compares by index. The values
    // include one third, which needs eight digits, and the largest finite float.
    const std::vector<sync_key> keys = {
        {-3, -0.0f, SYNC_INTERP_STEP},
        {0, 0.1f, SYNC_INTERP_LINEAR},
        {16, 1.0f / 3.0f, SYNC_INTERP_SMOOTH},
        {2147483647, 3.4028235e38f, SYNC_INTERP_RAMP},
    };
    const std::string text = formatTrackText(keys);
    EXPECT_EQ(text, "-3 -0 step\n0 0.1 linear\n16 0.33333334 smooth\n2147483647 3.4028235e+38 ramp\n");
    const Result<std::vector<sync_key>> read = parseTrackText(text, "t");
    ASSERT_TRUE(succeeded(read));
    ASSERT_EQ(read->size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE((*read)[i] == keys[i]) << i;
}

TEST(TrackText, TakesCommentsBlankLinesCrLfAndAnyOrder)
{
    const Result<std::vector<sync_key>> read = parseTrackText("# the intro\r\n\n  16\t2 linear\r\n0 1 step\n", "t");
    ASSERT_TRUE(succeeded(read));
    ASSERT_EQ(read->size(), 2u);
    EXPECT_TRUE((*read)[0] == (sync_key{0, 1.0f, SYNC_INTERP_STEP}));
    EXPECT_TRUE((*read)[1] == (sync_key{16, 2.0f, SYNC_INTERP_LINEAR}));
}

TEST(TrackText, TheFirstLineThatIsNotAKeyIsRefusedWithItsNumber)
{
    struct Case {
        std::string text;
        int line;
        std::string what;
    };
    const Case cases[] = {
        {"0 1 step\n1 2\n", 2, "a key is a row, a value and an interpolation (2 words here)"},
        {"0 1 step\n<<<<<<< HEAD\n", 2, "a key is a row, a value and an interpolation (2 words here)"},
        {"1.5 1 step\n", 1, "the row must be a whole number, not \"1.5\""},
        {"99999999999 1 step\n", 1, "the row must be a whole number, not \"99999999999\""},
        {"0 nan step\n", 1, "the value must be a finite number, not \"nan\""},
        {"0 1e40 step\n", 1, "the value must be a finite number, not \"1e40\""},
        {"0 1 cubic\n", 1, "the interpolation must be step, linear, smooth or ramp, not \"cubic\""},
        {"# a\n8 1 step\n\n8 2 ramp\n", 4, "row 8 already has a key, on line 2"},
    };
    for (const Case& c : cases) {
        const Result<std::vector<sync_key>> read = parseTrackText(c.text, "<stdin>");
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().place.file, "<stdin>") << c.text;
        EXPECT_EQ(read.error().place.line, c.line) << c.text;
        EXPECT_EQ(read.error().reason, c.what) << c.text;
    }
}
