// Keys, their order and the values between them, checked bit for bit: the
// editor shows the same numbers, so "close enough" is a fault here.
#include "sync.h"

#include <gtest/gtest.h>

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
        for (int i = 0; i < track.key_count; ++i)
            result.push_back(track.keys[i].row);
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

TEST(SyncGetVal, EmptyTrackIsZeroEverywhere)
{
    Track t({});
    for (double row : {-100.5, 0.0, 7.25, 1e6})
        EXPECT_EQ(sync_get_val(&t.track, row), 0.0);
}

TEST(SyncGetVal, LinearThenStepTable)
{
    Track t({key(10, 1.0f, SYNC_INTERP_LINEAR), key(20, 3.0f, SYNC_INTERP_STEP)});
    struct Case {
        double row;
        double expected;
    };
    for (const Case& c : {Case{5, 1.0}, Case{10, 1.0}, Case{10.5, 1.1}, Case{15, 2.0}, Case{15.5, 2.1},
                          Case{20, 3.0}, Case{1000, 3.0}})
        EXPECT_EQ(sync_get_val(&t.track, c.row), c.expected) << "row " << c.row;
}

TEST(SyncGetVal, SmoothAndRampEase)
{
    struct Case {
        sync_interpolation interpolation;
        double row;
        double expected;
    };
    for (const Case& c : {Case{SYNC_INTERP_SMOOTH, 2.5, 0.15625}, Case{SYNC_INTERP_SMOOTH, 5, 0.5},
                          Case{SYNC_INTERP_SMOOTH, 7.5, 0.84375}, Case{SYNC_INTERP_RAMP, 2.5, 0.0625},
                          Case{SYNC_INTERP_RAMP, 5, 0.25}, Case{SYNC_INTERP_STEP, 9.9, 0.0},
                          Case{SYNC_INTERP_LINEAR, 2.5, 0.25}}) {
        Track t({key(0, 0.0f, c.interpolation), key(10, 1.0f)});
        EXPECT_EQ(sync_get_val(&t.track, c.row), c.expected)
            << "interpolation " << c.interpolation << " row " << c.row;
    }
}

TEST(SyncGetVal, ValueDifferenceIsTakenInSinglePrecision)
{
    Track t({key(0, 0.1f, SYNC_INTERP_LINEAR), key(10, 0.3f)});
    EXPECT_EQ(sync_get_val(&t.track, 5), 0.20000001043081284);
}

TEST(SyncGetVal, SingleKeyHoldsEverywhere)
{
    Track t({key(3, 2.5f, SYNC_INTERP_RAMP)});
    for (double row : {-1e6, 0.0, 3.0, 3.5, 1e6})
        EXPECT_EQ(sync_get_val(&t.track, row), 2.5);
}

TEST(SyncGetVal, RowBeforeFirstKeyGivesFirstValueWhateverItsInterpolation)
{
    for (sync_interpolation interpolation :
         {SYNC_INTERP_STEP, SYNC_INTERP_LINEAR, SYNC_INTERP_SMOOTH, SYNC_INTERP_RAMP}) {
        Track t({key(10, 4.0f, interpolation), key(20, 8.0f)});
        EXPECT_EQ(sync_get_val(&t.track, 9.99), 4.0) << "interpolation " << interpolation;
    }
}

TEST(SyncGetVal, RowsAreFlooredTowardMinusInfinity)
{
    Track t({key(-1, 5.0f, SYNC_INTERP_STEP), key(0, 7.0f, SYNC_INTERP_STEP)});
    EXPECT_EQ(sync_get_val(&t.track, -0.5), 5.0);
    EXPECT_EQ(sync_get_val(&t.track, -1.0), 5.0);
    EXPECT_EQ(sync_get_val(&t.track, 0.0), 7.0);
}

TEST(SyncGetVal, FractionalRowMovesInsideTheSegment)
{
    Track t({key(0, 0.0f, SYNC_INTERP_LINEAR), key(4, 4.0f)});
    EXPECT_EQ(sync_get_val(&t.track, 1.25), 1.25);
    EXPECT_EQ(sync_get_val(&t.track, 3.75), 3.75);
}

TEST(SyncGetVal, KeysAtTheEndsOfTheRowRangeInterpolate)
{
    // The two rows are more than INT_MAX apart: their difference must not wrap.
    Track t({key(-2000000000, 0.0f, SYNC_INTERP_LINEAR), key(2000000000, 4.0f)});
    EXPECT_EQ(sync_get_val(&t.track, 0.0), 2.0);
    EXPECT_EQ(sync_get_val(&t.track, -1000000000.0), 1.0);
}

TEST(SyncSetKey, KeepsKeysSortedWhateverTheOrderOfInsertion)
{
    Track t({key(30, 3), key(10, 1), key(20, 2)});
    EXPECT_EQ(t.rows(), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(t.track.keys[0].value, 1.0f);
    EXPECT_EQ(t.track.keys[2].value, 3.0f);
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
