// Keys, their order and the values between them, checked bit for bit: the
// editor shows the same numbers, so "close enough" is a fault here.
#include "sync.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

// A track that owns its keys the way the device would, built with the
// library's own insertion.
struct Track {
    sync_track track{};

    explicit Track(const std::vector<sync_key>& keys)
    {
        for (const sync_key& key : keys)
            EXPECT_EQ(sync_set_key(&track, &key), 0);
    }
    ~Track() { free(track.keys); }
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    std::vector<int> rows() const
    {
        std::vector<int> result;
        for (int i = 0; i < sync_key_count(&track); ++i)
            result.push_back(sync_key_at(&track, i)->row);
        return result;
    }
};

sync_key key(int row, float value, sync_interpolation interpolation = SYNC_INTERP_STEP)
{
    return sync_key{row, value, interpolation};
}

TEST(SyncFindKey, ReturnsIndexOrComplementOfInsertionPosition)
{
    Track t({key(2, 0), key(4, 0), key(6, 0)});
    struct Case {
        int row;
        int expected;
    };
    for (const Case& c : {Case{4, 1}, Case{2, 0}, Case{6, 2}, Case{5, -3}, Case{1, -1}, Case{7, -4}, Case{3, -2}})
        EXPECT_EQ(sync_find_key(&t.track, c.row), c.expected) << "row " << c.row;
}

TEST(SyncFindKey, EmptyTrackGivesMinusOne)
{
    Track t({});
    EXPECT_EQ(sync_find_key(&t.track, 0), -1);
    EXPECT_EQ(sync_find_key(&t.track, -5), -1);
}

TEST(SyncGetVal, LinearThenStepTable)
{
    Track t({key(10, 1.0f, SYNC_INTERP_LINEAR), key(20, 3.0f, SYNC_INTERP_STEP)});
    struct Case {
        double row;
        double expected;
    };
    for (const Case& c :
         {Case{5, 1.0}, Case{10, 1.0}, Case{10.5, 1.1}, Case{15, 2.0}, Case{15.5, 2.1}, Case{20, 3.0}, Case{1000, 3.0}})
        EXPECT_EQ(sync_get_val(&t.track, c.row), c.expected) << "row " << c.row;
}

TEST(SyncGetVal, SmoothAndRampEase)
{
    struct Case {
        sync_interpolation interpolation;
        double row;
        double expected;
    };
    for (const Case& c :
         {Case{SYNC_INTERP_SMOOTH, 2.5, 0.15625}, Case{SYNC_INTERP_SMOOTH, 5, 0.5},
          Case{SYNC_INTERP_SMOOTH, 7.5, 0.84375}, Case{SYNC_INTERP_RAMP, 2.5, 0.0625}, Case{SYNC_INTERP_RAMP, 5, 0.25},
          Case{SYNC_INTERP_STEP, 9.9, 0.0}, Case{SYNC_INTERP_LINEAR, 2.5, 0.25}}) {
        Track t({key(0, 0.0f, c.interpolation), key(10, 1.0f)});
        EXPECT_EQ(sync_get_val(&t.track, c.row), c.expected) << "interpolation " << c.interpolation << " row " << c.row;
    }
}

TEST(SyncGetVal, ValuesAtTheEdgesOfTracksAndRows)
{
    const std::vector<sync_key> single = {key(3, 2.5f, SYNC_INTERP_RAMP)};
    const std::vector<sync_key> aroundZero = {key(-1, 5.0f, SYNC_INTERP_STEP), key(0, 7.0f, SYNC_INTERP_STEP)};
    const std::vector<sync_key> ramp = {key(0, 0.0f, SYNC_INTERP_LINEAR), key(4, 4.0f)};
    // The two rows are more than INT_MAX apart: their difference must not wrap.
    const std::vector<sync_key> widest = {key(-2000000000, 0.0f, SYNC_INTERP_LINEAR), key(2000000000, 4.0f)};
    struct Case {
        const char* what;
        std::vector<sync_key> keys;
        double row;
        double expected;
    };
    const Case cases[] = {
        {"an empty track", {}, -100.5, 0.0},
        {"an empty track", {}, 7.25, 0.0},
        {"an empty track", {}, 1e6, 0.0},
        // 0.3f - 0.1f in single precision, halved; in double it would be 0.2 exactly.
        {"the difference in single precision",
         {key(0, 0.1f, SYNC_INTERP_LINEAR), key(10, 0.3f)},
         5,
         0.20000001043081284},
        {"a single key", single, -1e6, 2.5},
        {"a single key", single, 3.0, 2.5},
        {"a single key", single, 3.5, 2.5},
        {"a single key", single, 1e6, 2.5},
        {"a row floored toward minus infinity", aroundZero, -0.5, 5.0},
        {"a row floored toward minus infinity", aroundZero, -1.0, 5.0},
        {"a row floored toward minus infinity", aroundZero, 0.0, 7.0},
        {"a fraction inside the segment", ramp, 1.25, 1.25},
        {"a fraction inside the segment", ramp, 3.75, 3.75},
        {"keys at the ends of the row range", widest, 0.0, 2.0},
        {"keys at the ends of the row range", widest, -1000000000.0, 1.0},
    };
    for (const Case& c : cases) {
        Track t(c.keys);
        EXPECT_EQ(sync_get_val(&t.track, c.row), c.expected) << c.what << ", row " << c.row;
    }
}

TEST(SyncGetVal, RowBeforeFirstKeyGivesFirstValueWhateverItsInterpolation)
{
    for (sync_interpolation interpolation :
         {SYNC_INTERP_STEP, SYNC_INTERP_LINEAR, SYNC_INTERP_SMOOTH, SYNC_INTERP_RAMP}) {
        Track t({key(10, 4.0f, interpolation), key(20, 8.0f)});
        EXPECT_EQ(sync_get_val(&t.track, 9.99), 4.0) << "interpolation " << interpolation;
    }
}

// The value a read gives when it cannot start where the last one landed: a
// hint out of range sends it straight to the binary search.
double searchedValue(const sync_track& track, double row)
{
    sync_track copy = track;
    copy.read_hint = INT_MAX;
    return sync_get_val(&copy, row);
}

uint64_t bitsOf(double value)
{
    return std::bit_cast<uint64_t>(value);
}

// Reads the rows in order from the one track, so each starts where the last
// landed, and checks each against a fresh search bit for bit.
void expectReadsMatchSearch(sync_track& track, const std::vector<double>& rows, const char* what)
{
    for (double row : rows)
        ASSERT_EQ(bitsOf(sync_get_val(&track, row)), bitsOf(searchedValue(track, row)))
            << what << ", row " << row << ", " << track.key_count << " keys";
}

TEST(SyncGetVal, ReadsFromWhereTheLastLandedMatchASearchBitForBit)
{
    // Every interpolation, uneven gaps, keys on adjacent rows and negative rows.
    std::vector<sync_key> mixed;
    int row = -40;
    for (int i = 0; i < 200; ++i) {
        mixed.push_back(key(row, float(i % 13) * 0.37f - 1.0f, sync_interpolation(i % 4)));
        row += 1 + (i * 7) % 9;
    }
    std::vector<sync_key> dense;
    for (int i = 0; i < 50; ++i)
        dense.push_back(key(i, float(i) * 0.1f, SYNC_INTERP_LINEAR));
    const std::vector<std::vector<sync_key>> tracks = {
        {key(3, 2.5f, SYNC_INTERP_RAMP)},
        {key(10, 1.0f, SYNC_INTERP_LINEAR), key(20, 3.0f)},
        dense,
        mixed,
    };

    for (const std::vector<sync_key>& keys : tracks) {
        Track t(keys);
        const double first = keys.front().row;
        const double last = keys.back().row;

        // The demo's pace, 23 rows a second at 60 frames, from before the
        // first key to past the last; then pausing (the same row again and again).
        std::vector<double> playing;
        for (double r = first - 5; r < last + 5; r += 23.0 / 60.0)
            playing.push_back(r);
        playing.insert(playing.end(), 4, first + 0.5);
        expectReadsMatchSearch(t.track, playing, "playing");

        // Exactly on each key, and just before and after it, forward and back.
        std::vector<double> onKeys;
        for (const sync_key& k : keys)
            for (double r : {k.row - 0.001, double(k.row), k.row + 0.001})
                onKeys.push_back(r);
        expectReadsMatchSearch(t.track, onKeys, "on keys");
        std::vector<double> backwards(onKeys.rbegin(), onKeys.rend());
        expectReadsMatchSearch(t.track, backwards, "on keys, backwards");

        // Jumps anywhere, as a seek from the editor makes them.
        std::vector<double> jumps;
        unsigned state = 2024;
        for (int i = 0; i < 500; ++i) {
            state = state * 1103515245u + 12345u;
            jumps.push_back(first - 20 + double(state % 100000u) / 100000.0 * (last - first + 40));
        }
        expectReadsMatchSearch(t.track, jumps, "jumps");
    }
}

TEST(SyncGetVal, ReadsStayRightWhenKeysChangeBetweenThem)
{
    std::vector<sync_key> keys;
    for (int i = 0; i < 20; ++i)
        keys.push_back(key(i * 10, float(i), SYNC_INTERP_LINEAR));
    Track t(keys);
    auto read = [&](double row, const char* after) {
        EXPECT_EQ(bitsOf(sync_get_val(&t.track, row)), bitsOf(searchedValue(t.track, row))) << after;
    };

    read(185, "a read near the end");
    for (int row = 100; row < 200; row += 10)
        ASSERT_EQ(sync_del_key(&t.track, row), 0);
    read(185, "deleting the keys the last read landed on");
    read(95, "deleting the keys the last read landed on");

    sync_key earlier = key(5, 42.0f, SYNC_INTERP_SMOOTH);
    ASSERT_EQ(sync_set_key(&t.track, &earlier), 0);
    read(95, "inserting a key before the last read's");
    read(7, "inserting a key before the last read's");

    // What a connecting editor does: every key goes, then its own come in.
    free(t.track.keys);
    t.track.keys = nullptr;
    t.track.key_count = 0;
    EXPECT_EQ(sync_get_val(&t.track, 7), 0.0);
    sync_key fresh = key(50, 1.5f, SYNC_INTERP_STEP);
    ASSERT_EQ(sync_set_key(&t.track, &fresh), 0);
    read(7, "emptying the track and setting one key");
    read(60, "emptying the track and setting one key");
}

TEST(SyncSetKey, KeepsKeysSortedWhateverTheOrderOfInsertion)
{
    Track t({key(30, 3), key(10, 1), key(20, 2)});
    EXPECT_EQ(t.rows(), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(t.track.keys[0].value, 1.0f);
    EXPECT_EQ(t.track.keys[2].value, 3.0f);
    EXPECT_EQ(sync_key_at(&t.track, -1), nullptr);
    EXPECT_EQ(sync_key_at(&t.track, 3), nullptr);
}

TEST(SyncSetKey, ReplacesKeyOnTheSameRow)
{
    Track t({key(10, 1, SYNC_INTERP_STEP), key(20, 2)});
    sync_key replacement = key(10, 9.5f, SYNC_INTERP_RAMP);
    ASSERT_EQ(sync_set_key(&t.track, &replacement), 0);
    EXPECT_EQ(t.track.key_count, 2);
    EXPECT_EQ(t.track.keys[0].value, 9.5f);
    EXPECT_EQ(t.track.keys[0].interpolation, SYNC_INTERP_RAMP);
}

// A kind the file format has no byte for would cut the track short at its next load.
TEST(SyncSetKey, RefusesAnInterpolationAboveRampAndChangesNothing)
{
    Track t({key(10, 1, SYNC_INTERP_STEP)});
    for (int kind : {4, 255, -1}) {
        for (int row : {10, 20}) {
            sync_key bad = key(row, 9.0f, sync_interpolation(kind));
            EXPECT_EQ(sync_set_key(&t.track, &bad), -1) << "interpolation " << kind << " row " << row;
        }
    }
    EXPECT_EQ(t.rows(), (std::vector<int>{10}));
    EXPECT_EQ(t.track.keys[0].value, 1.0f);
    EXPECT_EQ(t.track.keys[0].interpolation, SYNC_INTERP_STEP);
}

TEST(SyncDelKey, RemovesTheKeyAndKeepsTheOthersInOrder)
{
    Track t({key(1, 1), key(2, 2), key(3, 3), key(4, 4)});
    ASSERT_EQ(sync_del_key(&t.track, 2), 0);
    EXPECT_EQ(t.rows(), (std::vector<int>{1, 3, 4}));
    ASSERT_EQ(sync_del_key(&t.track, 4), 0);
    EXPECT_EQ(t.rows(), (std::vector<int>{1, 3}));
    EXPECT_EQ(t.track.keys[1].value, 3.0f);
}

TEST(SyncDelKey, DeletingTheOnlyKeyLeavesNullArrayAndANewKeyAllocatesAgain)
{
    Track t({key(5, 1)});
    ASSERT_EQ(sync_del_key(&t.track, 5), 0);
    EXPECT_EQ(t.track.key_count, 0);
    EXPECT_EQ(t.track.keys, nullptr);
    EXPECT_EQ(sync_get_val(&t.track, 5), 0.0);

    sync_key again = key(7, 2);
    ASSERT_EQ(sync_set_key(&t.track, &again), 0);
    ASSERT_NE(t.track.keys, nullptr);
    EXPECT_EQ(t.rows(), (std::vector<int>{7}));
}

TEST(SyncDelKey, RowWithoutKeyFailsAndChangesNothing)
{
    Track t({key(1, 1), key(3, 3)});
    EXPECT_EQ(sync_del_key(&t.track, 2), -1);
    EXPECT_EQ(t.rows(), (std::vector<int>{1, 3}));

    Track empty({});
    EXPECT_EQ(sync_del_key(&empty.track, 0), -1);
    EXPECT_EQ(empty.track.keys, nullptr);
}

}  // namespace
