// Moving like an author: the music's beat grid and the jumps between keys.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "beatGrid.h"
#include "demoPeer.h"
#include "editorLink.h"
#include "messages.h"
#include "process.h"
#include "results.h"
#include "session.h"
#include "trackStore.h"

namespace {
// Checks two ways of moving through rows in larger steps. The grid tests build a BeatGrid from a
// tempo, a row rate and four beats to a bar, then compare its answers with fixed tables. The key
// tests write a track file into a temporary folder, request it through a TrackStore, and drive a
// Session over it, reading back the cursor's row and the latest message.
struct GridCase {
    double bpm;
    int rowRate;
    std::vector<std::pair<int64_t, int64_t>> beatRows;  // (beat, row)
};

// The rows come from beat * rowRate * 60 / bpm worked out by hand, not by the code under test.
TEST(BeatGrid, BeatsFallOnTheMusicsRowsNotOnEveryRowsPerBeat)
{
    const GridCase cases[] = {
        // 23 rows a second at 175 BPM: 7.886 rows a beat, so beat 7 is row 55, not 56.
        {175.0, 23, {{0, 0}, {1, 8}, {2, 16}, {7, 55}, {100, 789}, {1000, 7886}}},
        // Exactly 12 rows a beat.
        {120.0, 24, {{0, 0}, {1, 12}, {7, 84}, {100, 1200}}},
        // 128 BPM, 8 rows a beat: 17 rows a second, 7.97 rows a beat.
        {128.0, 17, {{1, 8}, {3, 24}, {64, 510}, {100, 797}}},
    };
    for (const GridCase& c : cases) {
        // Each beat is rounded to its nearest row on its own, so errors do not add up: beat 100 at
        // 175 BPM is 788.57, row 789, where a hundred steps of 8 rows would reach 800.
        BeatGrid grid(c.bpm, c.rowRate, 4);
        for (auto [beat, row] : c.beatRows) {
            SCOPED_TRACE(std::to_string(c.bpm) + " BPM, beat " + std::to_string(beat));
            EXPECT_EQ(grid.beatRow(beat), row);
            EXPECT_TRUE(grid.isBeat(row));
            EXPECT_EQ(grid.isBar(row), beat % 4 == 0);
            // Row 0 has no beat before it: previousBeat(0) stays at 0, and nextBeat from there
            // gives beat 1, not row 0 again.
            if (row > 0) {
                EXPECT_FALSE(grid.isBeat(row - 1));
                EXPECT_EQ(grid.nextBeat(row - 1), row);
                EXPECT_EQ(grid.nextBeat(grid.previousBeat(row)), row);
            }
            EXPECT_EQ(grid.previousBeat(grid.nextBeat(row)), row);
        }
    }
}

TEST(BeatGrid, MovesByBeatAndBarStopAtRowZeroAndLandOnTheGrid)
{
    BeatGrid grid(175.0, 23, 4);
    // (from, previous beat, next beat, previous bar, next bar); bars at 0, 32, 63, 95.
    const std::array<int64_t, 5> cases[] = {
        {0, 0, 8, 0, 32},     {1, 0, 8, 0, 32},     {8, 0, 16, 0, 32},    {54, 47, 55, 32, 63},
        {55, 47, 63, 32, 63}, {63, 55, 71, 32, 95}, {64, 63, 71, 63, 95}, {789, 781, 796, 757, 820},
    };
    // Moves from a row on the grid leave that row. Row 63 is beat 8 and a bar, so its neighbouring
    // bars are beat 4 (31.54, row 32) and beat 12 (94.63, row 95).
    for (const auto& [from, previousBeat, nextBeat, previousBar, nextBar] : cases) {
        SCOPED_TRACE("from row " + std::to_string(from));
        EXPECT_EQ(grid.previousBeat(from), previousBeat);
        EXPECT_EQ(grid.nextBeat(from), nextBeat);
        EXPECT_EQ(grid.previousBar(from), previousBar);
        EXPECT_EQ(grid.nextBar(from), nextBar);
    }
}

class KeyJumps : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        writeFile(dir.file("sync_keys.track"), trackFile({{4, 1.0f, 0}, {10, 2.0f, 1}, {20, 3.0f, 0}}));
        ASSERT_TRUE(succeeded(store.request("keys")));
        ASSERT_TRUE(succeeded(store.request("empty")));
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    TempDir dir;
    std::filesystem::path previous;
    Messages messages;
    ReportsToMessages onScreen{messages};  // as the editor sets it once its screen is up
    TrackStore store{"sync"};
    EditorLink link;
    Session session{store, link};
};

TEST_F(KeyJumps, NextAndPreviousKeyStopAtTheEndsOfTheTrackWithAMessage)
{
    struct Case {
        int32_t from;
        int direction;
        int32_t to;
        const char* message;  // empty: none expected
    };
    const Case cases[] = {
        {0, 1, 4, ""},
        {4, 1, 10, ""},
        {7, 1, 10, ""},
        {10, 1, 20, ""},
        {15, -1, 10, ""},
        {10, -1, 4, ""},
        {20, -1, 10, ""},
        {20, 1, 20, "no key after row 20"},
        {25, 1, 25, "no key after row 25"},
        {25, -1, 20, ""},
        {4, -1, 4, "no key before row 4"},
        {0, -1, 0, "no key before row 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("from row " + std::to_string(c.from) + (c.direction > 0 ? ", next" : ", previous"));
        session.goToRow(c.from);
        // Each jump is a key of its own: the last one's refusal is seen.
        messages.keyPressed();
        messages.report("");
        session.goToKey(c.direction);
        EXPECT_EQ(session.cursorRow(), c.to);
        EXPECT_EQ(messages.latest(), c.message);
    }

    session.moveTracks(1);
    session.goToRow(3);
    for (int direction : {1, -1}) {
        session.goToKey(direction);
        EXPECT_EQ(session.cursorRow(), 3);
        EXPECT_EQ(messages.latest(), "no keys on this track");
    }
}
}
