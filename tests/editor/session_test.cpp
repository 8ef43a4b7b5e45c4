// The editor's key edits, undo, copy and paste and its files, without a demo.
#include <gtest/gtest.h>

#include <filesystem>

#include "demoPeer.h"
#include "editorLink.h"
#include "messages.h"
#include "process.h"
#include "results.h"
#include "session.h"
#include "trackStore.h"

namespace {
// Each test runs inside its own temporary folder with no demo attached. It drives the session as
// key presses would, then checks the keys in the store, the message line and the bytes of the
// track files.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The starting folder is remembered before the move so that TearDown can return to it.
        // TearDown runs before the members are destroyed, so the process has left the temporary
        // folder by the time dir goes.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    // Every key of a track as (row, value, interpolation).
    std::vector<std::tuple<int, float, int>> keys(int track) const
    {
        // Copies the keys out in stored order, so a comparison with a Keys list also checks that
        // the rows come sorted.
        std::vector<std::tuple<int, float, int>> all;
        const sync_track& t = store.track(track);
        for (int i = 0; i < t.key_count; ++i)
            all.emplace_back(t.keys[i].row, t.keys[i].value, static_cast<int>(t.keys[i].interpolation));
        return all;
    }
    // A whole save, written as the editor's loop writes it, a slice at a time.
    bool saveAll()
    {
        // save() only starts a save, and it refuses while another is running. A false result from
        // this helper therefore means either that nothing was started or that some file could not
        // be written.
        if (!session.save())
            return false;
        // There is no limit on the number of rounds: the loop relies on serviceSave getting
        // further on each call until saving() turns false.
        while (session.saving())
            session.serviceSave(std::chrono::milliseconds(5));
        return session.lastSaveWhole();
    }
    void setAt(int track, int32_t row, float value)
    {
        // moveTracks takes a step, not a track number, so the distance from the cursor is passed,
        // while goToRow is absolute. The cursor stays at the new key, and several tests start a
        // block from there.
        session.moveTracks(track - session.cursorTrack());
        session.goToRow(row);
        session.setValue(value);
    }

    // Members are built in this order and destroyed in reverse. The store, the link and the
    // messages must come before what refers to them, and the folder outlives them all. The store
    // is built before SetUp changes folder, so its relative file names must be resolved when a
    // track is requested or saved.
    TempDir dir;
    std::filesystem::path previous;
    Messages messages;
    ReportsToMessages onScreen{messages};  // as the editor sets it once its screen is up
    TrackStore store{"sync"};
    EditorLink link;  // never listens: the edits stay here
    Session session{store, link};
};

using Keys = std::vector<std::tuple<int, float, int>>;

TEST_F(SessionTest, SaveWritesEveryTrackFileByteForByteInTheRunnersFormat)
{
    ASSERT_TRUE(succeeded(store.request("activeScene")));
    ASSERT_TRUE(succeeded(store.request("")));
    ASSERT_TRUE(succeeded(store.request("a b")));
    session.setValue(1.0f);
    session.cycleInterpolation();
    session.goToRow(16);
    session.setValue(0.5f);
    ASSERT_TRUE(session.unsaved());

    ASSERT_TRUE(saveAll());
    EXPECT_FALSE(session.unsaved());
    // The file holds a four-byte little-endian key count, then nine bytes for each key: row, float
    // value and interpolation. Here 10 00 00 00 is row 16, 00 00 00 3F is 0.5, and the last byte
    // of each key is 01 for linear or 00 for step.
    EXPECT_EQ(hex(readFile(dir.file("sync_activeScene.track"))),
              "02 00 00 00 00 00 00 00 00 00 80 3F 01 10 00 00 00 00 00 00 3F 00");
    // A track without keys still gets a file, holding just a count of zero.
    EXPECT_EQ(hex(readFile(dir.file("sync_.track"))), "00 00 00 00");
    // The space in the track name is written as a dash and its hexadecimal code, 20.
    EXPECT_EQ(hex(readFile(dir.file("sync_a-20b.track"))), "00 00 00 00");
}

// The editor saves through the same library as the runner: what it replaces
// is kept, what it cannot read it leaves alone, and it says so on its message line.
TEST_F(SessionTest, SaveKeepsReplacedKeysAndLeavesAnUnreadableFileAlone)
{
    const std::string old = trackFile({{0, 1.0f, 0}});
    writeFile(dir.file("sync_kept.track"), old);
    std::filesystem::create_directory(dir.file("sync_blocked.track"));
    ASSERT_TRUE(succeeded(store.request("kept")));
    ASSERT_TRUE(succeeded(store.request("blocked")));
    // A directory under the track's file name makes the read fail, yet the request itself succeeds
    // and the track exists without keys.
    EXPECT_TRUE(messages.contains("[sync] cannot read sync_blocked.track: not a regular file"));

    session.setValue(2.0f);
    // One file that cannot be written makes the whole save count as failed, but the other tracks
    // are still written, as the checks below show.
    EXPECT_FALSE(saveAll());
    EXPECT_TRUE(messages.contains("[sync] not saving sync_blocked.track: it could not be read"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("sync_blocked.track")));
    EXPECT_EQ(hex(readFile(dir.file("sync_kept.track"))), hex(trackFile({{0, 2.0f, 0}})));
    EXPECT_EQ(readFile(dir.file("sync_kept.track.bak")), old);
}

// A save is written a slice at a time; an edit that comes meanwhile, here
// one across a track already written and one still to write, goes into none
// of its files and stays unsaved until the next save.
TEST_F(SessionTest, AnEditDuringASaveIsKeptWholeForTheNextSave)
{
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(succeeded(store.request(name)));
    setAt(0, 0, 1.0f);
    setAt(2, 0, 1.0f);
    const std::string oneKey = hex(trackFile({{0, 1.0f, 0}}));

    ASSERT_TRUE(session.save());
    // Even a slice of no time writes one file, so a save cannot stall. Here it writes the first
    // track and leaves two to go.
    session.serviceSave(std::chrono::milliseconds(0));
    ASSERT_TRUE(session.saving());
    EXPECT_EQ(hex(readFile(dir.file("sync_a.track"))), oneKey);
    EXPECT_FALSE(std::filesystem::exists(dir.file("sync_c.track")));
    EXPECT_FALSE(session.save());
    EXPECT_EQ(messages.latest(), "already saving: 1 of 3 track files written");

    // The cursor is still on track 2 from the last setAt. Marking at track 0 and moving back makes
    // a block across all three tracks at row 0, so the delete removes the keys of both a and c.
    session.goToRow(0);
    session.moveTracks(-2);
    session.toggleMark();
    session.moveTracks(2);
    session.deleteKeys();
    ASSERT_EQ(keys(2), Keys{});
    // The remaining files get the keys as they stood when save() was called, so c is written with
    // the key that was just deleted.
    session.finishSave();
    EXPECT_TRUE(session.lastSaveWhole());
    EXPECT_EQ(hex(readFile(dir.file("sync_a.track"))), oneKey);
    EXPECT_EQ(hex(readFile(dir.file("sync_c.track"))), oneKey);
    EXPECT_TRUE(session.unsaved());
    EXPECT_NE(messages.latest().find("the edits made since are unsaved"), std::string::npos) << messages.latest();

    ASSERT_TRUE(saveAll());
    EXPECT_FALSE(session.unsaved());
    for (const char* file : {"sync_a.track", "sync_c.track"})
        EXPECT_EQ(hex(readFile(dir.file(file))), "00 00 00 00") << file;
    // The second save replaced the file that the first one wrote, so the backup holds the one key
    // from before the delete.
    EXPECT_EQ(hex(readFile(dir.file("sync_c.track.bak"))), oneKey);
}

TEST_F(SessionTest, BaseNameOptionNamesTheFilesAndTracksAreReadFromThem)
{
    writeFile(dir.file("my-20demo_zoom.track"), trackFile({{4, 2.0f, 3}}));
    TrackStore other("my demo");
    // value_or(-1) keeps a failed request apart from the valid track number 0. Asking again for
    // the same name below must give the same number, not a second track.
    ASSERT_EQ(other.request("zoom").value_or(-1), 0);
    ASSERT_EQ(other.track(0).key_count, 1);
    EXPECT_EQ(other.track(0).keys[0].value, 2.0f);
    EXPECT_EQ(other.request("zoom").value_or(-1), 0);
}

TEST_F(SessionTest, TypedValueKeepsTheKeysInterpolationAndTheKeyCyclesThroughAllFour)
{
    ASSERT_TRUE(succeeded(store.request("t")));
    session.setValue(1.0f);
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, SYNC_INTERP_STEP}}));
    // A new key starts as step, so five presses go once round and one further. Ending on linear
    // lets the next check tell a kept interpolation from a fresh key's default.
    for (int expected :
         {SYNC_INTERP_LINEAR, SYNC_INTERP_SMOOTH, SYNC_INTERP_RAMP, SYNC_INTERP_STEP, SYNC_INTERP_LINEAR}) {
        session.cycleInterpolation();
        EXPECT_EQ(std::get<2>(keys(0)[0]), expected);
    }
    session.setValue(2.0f);
    EXPECT_EQ(keys(0), (Keys{{0, 2.0f, SYNC_INTERP_LINEAR}}));

    session.moveRows(1);
    session.cycleInterpolation();
    EXPECT_EQ(messages.latest(), "no key at the cursor");
}

TEST_F(SessionTest, UndoAndRedoWalkTheEditsAndKnowWhenTheFilesMatch)
{
    ASSERT_TRUE(succeeded(store.request("t")));
    EXPECT_FALSE(session.unsaved());
    setAt(0, 0, 1.0f);
    setAt(0, 8, 2.0f);
    ASSERT_TRUE(saveAll());
    setAt(0, 8, 3.0f);
    EXPECT_TRUE(session.unsaved());

    // The save was made with two edits in place, so taking back the third returns to exactly what
    // the files hold.
    session.undo();
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, 0}, {8, 2.0f, 0}}));
    EXPECT_FALSE(session.unsaved());
    session.undo();
    session.undo();
    EXPECT_EQ(keys(0), Keys{});
    session.undo();
    EXPECT_EQ(messages.latest(), "nothing to undo");
    EXPECT_TRUE(session.unsaved());

    // All three edits are undone at this point, and two redos reach the saved state again. The
    // third one leaves it.
    session.redo();
    session.redo();
    EXPECT_FALSE(session.unsaved());
    session.redo();
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, 0}, {8, 3.0f, 0}}));

    // A new edit after undoing drops what could be redone, and with it the saved state.
    session.undo();
    session.undo();
    setAt(0, 4, 9.0f);
    session.redo();
    EXPECT_EQ(messages.latest(), "nothing to redo");
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, 0}, {4, 9.0f, 0}}));
    // Only the first edit is left now, while the files hold two keys. The saved state was on the
    // dropped branch, so no undo or redo can reach it.
    session.undo();
    EXPECT_TRUE(session.unsaved());
}

TEST_F(SessionTest, PasteReplacesTheCoveredRowsAndUndoesInOneStep)
{
    ASSERT_TRUE(succeeded(store.request("a")));
    ASSERT_TRUE(succeeded(store.request("b")));
    setAt(0, 0, 1.0f);
    setAt(0, 2, 2.0f);
    setAt(1, 1, 3.0f);
    setAt(0, 11, 7.0f);  // stands where the paste goes and must go
    setAt(0, 14, 8.0f);  // just below the pasted rows and must stay

    // The value is unchanged; the call puts the cursor on the block's first corner. The block then
    // spans rows 0 to 3 of both tracks.
    setAt(0, 0, 1.0f);
    session.toggleMark();
    session.moveTracks(1);
    session.goToRow(3);
    session.copy();
    EXPECT_FALSE(session.marking());
    session.moveTracks(-1);
    session.goToRow(10);
    // Four rows land on rows 10 to 13: keys at 0 and 2 go to 10 and 12 on the first track, and the
    // one at 1 goes to 11 on the second.
    session.paste();
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, 0}, {2, 2.0f, 0}, {10, 1.0f, 0}, {12, 2.0f, 0}, {14, 8.0f, 0}}));
    EXPECT_EQ(keys(1), (Keys{{1, 3.0f, 0}, {11, 3.0f, 0}}));

    session.undo();
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, 0}, {2, 2.0f, 0}, {11, 7.0f, 0}, {14, 8.0f, 0}}));
    EXPECT_EQ(keys(1), (Keys{{1, 3.0f, 0}}));
    session.redo();
    EXPECT_EQ(keys(1), (Keys{{1, 3.0f, 0}, {11, 3.0f, 0}}));

    // On the last track only the block's first column fits.
    session.moveTracks(1);
    session.goToRow(20);
    session.paste();
    EXPECT_EQ(keys(1), (Keys{{1, 3.0f, 0}, {11, 3.0f, 0}, {20, 1.0f, 0}, {22, 2.0f, 0}}));
}

TEST_F(SessionTest, DeleteRemovesEveryKeyOfTheMarkedBlock)
{
    ASSERT_TRUE(succeeded(store.request("a")));
    ASSERT_TRUE(succeeded(store.request("b")));
    for (int32_t row : {0, 5, 9})
        setAt(0, row, 1.0f);
    setAt(1, 5, 2.0f);
    setAt(0, 4, 1.0f);
    // The last setAt left the cursor at row 4, so the block covers rows 4 to 8, both ends
    // included. The keys at rows 0 and 9 lie just outside.
    session.toggleMark();
    session.moveTracks(1);
    session.goToRow(8);
    session.deleteKeys();
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, 0}, {9, 1.0f, 0}}));
    EXPECT_EQ(keys(1), Keys{});
    session.undo();
    EXPECT_EQ(keys(0), (Keys{{0, 1.0f, 0}, {4, 1.0f, 0}, {5, 1.0f, 0}, {9, 1.0f, 0}}));
    EXPECT_EQ(keys(1), (Keys{{5, 2.0f, 0}}));
}

TEST_F(SessionTest, RowsStayWithinTheSigned32BitRangeWithAClearMessage)
{
    ASSERT_TRUE(succeeded(store.request("t")));
    session.moveRows(-5);
    EXPECT_EQ(session.cursorRow(), 0);
    session.goToRow(Session::LAST_ROW);
    // Adding 8 to the last row would overflow a signed 32-bit number, so the move must stop at the
    // end instead of wrapping to a negative row.
    session.moveRows(8);
    EXPECT_EQ(session.cursorRow(), Session::LAST_ROW);
    EXPECT_EQ(messages.latest(), "the last row is 2147483647");

    session.setValue(1.0f);
    session.toggleMark();
    // Marking upwards gives a block of four rows. Pasted at 2147483646 it would need two rows past
    // the last, and the paste is refused as a whole rather than cut short.
    session.moveRows(-3);
    session.copy();
    session.moveRows(2);
    session.paste();
    EXPECT_EQ(messages.latest(), "the copied rows do not fit below row 2147483646");
    EXPECT_EQ(keys(0), (Keys{{Session::LAST_ROW, 1.0f, 0}}));
}

TEST_F(SessionTest, EditsBeforeAnyDemoAskedForATrackSayWhatToDo)
{
    session.setValue(1.0f);
    EXPECT_EQ(messages.latest(), "no tracks yet: start the demo in this folder");
    EXPECT_FALSE(session.unsaved());
}

TEST_F(SessionTest, ArithmeticThatWouldLeaveTheFloatRangeChangesNothing)
{
    ASSERT_TRUE(succeeded(store.request("big")));
    session.setValue(3e38f);
    session.goToRow(4);
    session.setValue(1.0f);
    session.goToRow(0);
    session.toggleMark();
    session.goToRow(4);

    // 3e38 times 10 exceeds the largest float, about 3.4e38. The key at row 4 would fit as 10, but
    // it must stay at 1 too, since a block is changed completely or not at all.
    session.multiplyKeys(10.0f);
    EXPECT_TRUE(messages.contains("a key at row 0 would not be a finite number: nothing changed"));
    EXPECT_EQ(keys(0), (Keys{{0, 3e38f, 0}, {4, 1.0f, 0}}));
    messages.keyPressed();  // as the editor does before the key that adds
    // Adding zero leaves both values equal to what they were, and only keys whose value differs
    // are counted.
    session.addToKeys(0.0f);
    EXPECT_EQ(messages.latest(), "changed 0 keys");
    // Neither refusal is an edit: undo takes back the last typed key.
    session.undo();
    EXPECT_EQ(keys(0), (Keys{{0, 3e38f, 0}}));
}
}
