// kelvane-edit itself in a terminal (tmux), with a scripted demo on loopback:
// what a person sees and what the demo receives for each key they press.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "demoPeer.h"
#include "process.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;
using namespace std::string_literals;

class EditorScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(dir.file("sync_activeScene.track"), trackFile({{0, 0.0f, 0}, {8, 2.0f, 0}}));
        writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 1}, {4, 3.0f, 2}}));
        writeFile(dir.file("sync_" + MARKER_TRACK + ".track"), trackFile({MARKER_KEY}));
        editor = std::make_unique<TmuxEditor>(dir.path());
        uint16_t port = editor->port();
        ASSERT_NE(port, 0) << editor->screen();
        demo = std::make_unique<DemoPeer>(port);
        ASSERT_TRUE(demo->connected());
        demo->greet();
        for (const char* name : {"activeScene", "zoom", ""})
            demo->requestTrack(name);
        ASSERT_TRUE(editor->waitForScreen("demo connected")) << editor->screen();
        // The greeting answer, the editor's row and pause, then the four keys.
        ASSERT_TRUE(demo->waitFor([&] { return demo->received().size() == 12 + 5 + 2 + 4 * 14; }));
        demo->take();
    }

    // Waits for exactly these bytes from the editor, and nothing more, for
    // keys whose handling the test has seen. The editor sends in the order it
    // queues, and answers a track request after everything it queued before
    // reading it: the answer to a request sent now closes what those keys sent.
    void expectSent(const std::string& expected)
    {
        demo->waitFor([&] { return demo->received().size() >= expected.size(); });
        demo->requestTrack(MARKER_TRACK);
        const uint32_t wireIndex = FIRST_MARKER_INDEX + markerRequests++;
        const std::string answer = setKeyCommand(wireIndex, MARKER_KEY.row, MARKER_KEY.value, 0);
        demo->waitFor([&] { return demo->received().ends_with(answer); });
        EXPECT_EQ(hex(demo->take()), hex(expected + answer));
    }
    bool waitForLine(int32_t row, const std::string& text)
    {
        return waitUntil([&] { return gridLine(editor->screen(), row).find(text) != std::string::npos; }, 60s, 30ms);
    }

    // A track asked for only to mark the end of what the editor has sent. It
    // is numbered after the three the demo asks for first, once per request;
    // its one key is far below the rows the tests look at.
    const std::string MARKER_TRACK = "marker";
    const FileKey MARKER_KEY{5000, 9.0f, 0};
    static constexpr uint32_t FIRST_MARKER_INDEX = 3;
    uint32_t markerRequests = 0;

    TempDir dir;
    std::unique_ptr<TmuxEditor> editor;
    std::unique_ptr<DemoPeer> demo;
};

TEST_F(EditorScreen, GridShowsTracksInRequestOrderWithKeysMarksAndDimmedValuesBetween)
{
    ASSERT_TRUE(waitForLine(4, "3.000 ~")) << editor->screen();
    std::string shown = editor->screen();
    std::string header = shown.substr(0, shown.find('\n'));
    EXPECT_LT(header.find("activeScene"), header.find("zoom"));
    EXPECT_LT(header.find("zoom"), header.find("\"\""));
    EXPECT_NE(gridLine(shown, 0).find("0.000 -     1.000 /"), std::string::npos) << shown;
    // Between keys the value the demo computes is shown without a mark.
    EXPECT_NE(gridLine(shown, 2).find("0.000       2.000"), std::string::npos) << shown;
    EXPECT_NE(gridLine(shown, 8).find("2.000 -"), std::string::npos) << shown;
    // After the last key nothing is shown.
    EXPECT_EQ(gridLine(shown, 9).find('.'), std::string::npos) << shown;
    EXPECT_NE(shown.find("demo connected | row 0 | track activeScene | paused | all saved"), std::string::npos);
    EXPECT_NE(shown.find("Space play/pause"), std::string::npos);
}

TEST_F(EditorScreen, TypedValueSetsAKeyAtTheCursorAndSendsItAtOnce)
{
    editor->keys("Down Down Down");
    expectSent(setRowCommand(1) + setRowCommand(2) + setRowCommand(3));
    editor->type("1.5");
    ASSERT_TRUE(editor->waitForScreen("value: 1.5_"));
    editor->keys("Enter");
    ASSERT_TRUE(waitForLine(3, "1.500 -")) << editor->screen();
    expectSent(setKeyCommand(0, 3, 1.5f, 0));
    EXPECT_TRUE(editor->waitForScreen("unsaved changes"));

    editor->keys("Right");
    editor->type("-7");
    ASSERT_TRUE(editor->waitForScreen("track zoom"));
    ASSERT_TRUE(editor->waitForScreen("value: -7_"));
    editor->keys("Escape");
    ASSERT_TRUE(editor->waitForScreenWhere([](const std::string& s) { return s.find("value: ") == std::string::npos; }))
        << editor->screen();
    EXPECT_EQ(gridLine(editor->screen(), 3).find("-7"), std::string::npos);
    expectSent("");
}

TEST_F(EditorScreen, InterpolationKeyCyclesTheMarkAndTheDemoFollows)
{
    const std::pair<const char*, uint8_t> cycle[] = {{"0.000 /", 1}, {"0.000 ~", 2}, {"0.000 ^", 3}, {"0.000 -", 0}};
    for (const auto& [shown, kind] : cycle) {
        editor->keys("i");
        EXPECT_TRUE(waitForLine(0, shown)) << editor->screen();
        expectSent(setKeyCommand(0, 0, 0.0f, kind));
    }
}

TEST_F(EditorScreen, DeleteUndoAndRedoChangeTheGridAndTheDemo)
{
    editor->keys("Right DC");
    ASSERT_TRUE(editor->waitForScreen("unsaved changes"));
    EXPECT_EQ(gridLine(editor->screen(), 0).find("1.000"), std::string::npos) << editor->screen();
    expectSent(deleteKeyCommand(1, 0));
    editor->keys("u");
    EXPECT_TRUE(waitForLine(0, "1.000 /")) << editor->screen();
    EXPECT_TRUE(editor->waitForScreen("all saved"));
    expectSent(setKeyCommand(1, 0, 1.0f, 1));
    editor->keys("r");
    EXPECT_TRUE(editor->waitForScreen("unsaved changes"));
    expectSent(deleteKeyCommand(1, 0));
}

TEST_F(EditorScreen, BlockCopiedAndPastedLowerDown)
{
    editor->keys("b Right Down Down Down Down c");
    ASSERT_TRUE(editor->waitForScreen("copied 3 keys")) << editor->screen();
    demo->take();
    editor->type("g");
    editor->type("16");
    editor->keys("Enter Left v");
    EXPECT_TRUE(waitForLine(20, "3.000 ~")) << editor->screen();
    EXPECT_NE(gridLine(editor->screen(), 16).find("0.000 -     1.000 /"), std::string::npos) << editor->screen();
}

// The block covers both tracks' keys (activeScene: 0 step, 8 step; zoom: 0
// linear, 4 smooth). Each change reaches the demo as exactly the changed
// keys, and undo sends the old ones back.
TEST_F(EditorScreen, BlockArithmeticSendsExactlyTheChangedKeysAndUndoSendsTheOldOnes)
{
    // Undo puts the keys back last changed first.
    const std::string oldKeys = setKeyCommand(1, 4, 3.0f, 2) + setKeyCommand(1, 0, 1.0f, 1)
        + setKeyCommand(0, 8, 2.0f, 0) + setKeyCommand(0, 0, 0.0f, 0);
    struct Case {
        const char* typed;  // after marking the block
        const char* shownAtRow4;
        std::string sent;
    };
    const Case cases[] = {
        {"+1.5\r", "4.500 ~",
         setKeyCommand(0, 0, 1.5f, 0) + setKeyCommand(0, 8, 3.5f, 0) + setKeyCommand(1, 0, 2.5f, 1)
             + setKeyCommand(1, 4, 4.5f, 2)},
        {"*-2\r", "-6.000 ~",
         setKeyCommand(0, 0, -0.0f, 0) + setKeyCommand(0, 8, -4.0f, 0) + setKeyCommand(1, 0, -2.0f, 1)
             + setKeyCommand(1, 4, -6.0f, 2)},
        {"I", "3.000 ^",
         setKeyCommand(0, 0, 0.0f, 1) + setKeyCommand(0, 8, 2.0f, 1) + setKeyCommand(1, 0, 1.0f, 2)
             + setKeyCommand(1, 4, 3.0f, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        editor->keys("b Right g");
        editor->type("8");
        editor->keys("Enter");
        ASSERT_TRUE(editor->waitForScreen("| row 8 | track zoom | paused | marking a block")) << editor->screen();
        expectSent(setRowCommand(8));
        editor->type(c.typed);
        ASSERT_TRUE(waitForLine(4, c.shownAtRow4)) << editor->screen();
        EXPECT_TRUE(editor->waitForScreen("changed 4 keys")) << editor->screen();
        expectSent(c.sent);
        editor->keys("u");
        ASSERT_TRUE(waitForLine(4, "3.000 ~")) << editor->screen();
        expectSent(oldKeys);
        // Back to the first corner, the block unmarked, for the next case.
        editor->keys("b Left Home");
        ASSERT_TRUE(editor->waitForScreen("| row 0 | track activeScene |")) << editor->screen();
        expectSent(setRowCommand(0));
    }
}

TEST_F(EditorScreen, ArithmeticWithoutABlockChangesTheKeyAtTheCursorOnly)
{
    editor->keys("Right Down Down Down Down");
    ASSERT_TRUE(editor->waitForScreen("| row 4 | track zoom |")) << editor->screen();
    expectSent(setRowCommand(1) + setRowCommand(2) + setRowCommand(3) + setRowCommand(4));
    editor->type("+0.25\r");
    ASSERT_TRUE(waitForLine(4, "3.250 ~")) << editor->screen();
    expectSent(setKeyCommand(1, 4, 3.25f, 2));
    editor->keys("Up");
    editor->type("*2\r");
    EXPECT_TRUE(editor->waitForScreen("no key at the cursor")) << editor->screen();
    expectSent(setRowCommand(3));
}

// The curve column places the cursor's track's value, row by row, between
// its lowest key (left) and highest (right).
TEST_F(EditorScreen, CurveRisesRowByRowAlongALinearRampAndJumpsOnceAtAStep)
{
    auto curve = [&](int32_t first, int32_t last) {
        std::string shown = editor->screen();
        std::vector<int> cells;
        for (int32_t row = first; row <= last; ++row)
            cells.push_back(displayColumn(gridLine(shown, row), "\u2022"));
        return cells;
    };
    // activeScene: a step key 0 at row 0, 2 at row 8.
    std::vector<int> step = curve(0, 9);
    ASSERT_NE(step[0], -1) << editor->screen();
    for (int row = 1; row < 8; ++row)
        EXPECT_EQ(step[row], step[0]) << "row " << row << "\n" << editor->screen();
    EXPECT_GT(step[8], step[0]) << editor->screen();
    EXPECT_EQ(step[9], step[8]) << editor->screen();

    // zoom: linear from 1 at row 0 to 3 at row 4, then flat after its last key.
    editor->keys("Right");
    ASSERT_TRUE(editor->waitForScreen("| track zoom |")) << editor->screen();
    ASSERT_TRUE(editor->waitForScreenWhere([](const std::string& s) {
        return displayColumn(gridLine(s, 4), "\u2022") > displayColumn(gridLine(s, 0), "\u2022");
    })) << editor->screen();
    std::vector<int> ramp = curve(0, 6);
    for (int row = 1; row <= 4; ++row)
        EXPECT_GT(ramp[row], ramp[row - 1]) << "row " << row << "\n" << editor->screen();
    EXPECT_EQ(ramp[4] - ramp[0], step[8] - step[0]) << "both span the curve's width";
    EXPECT_EQ(ramp[5], ramp[4]);
    EXPECT_EQ(ramp[6], ramp[4]);

    // A narrow terminal keeps its columns for the tracks.
    editor->resize(50, 32);
    EXPECT_TRUE(editor->waitForScreenWhere([](const std::string& s) {
        return !gridLine(s, 0).empty() && s.find("\u2022") == std::string::npos;
    })) << editor->screen();
}

TEST_F(EditorScreen, SaveWritesTheRunnersFilesByteForByteAndOrdersTheDemoToSave)
{
    editor->keys("Right Right");
    editor->type("0.5");
    editor->keys("Enter i s");
    ASSERT_TRUE(editor->waitForScreen("saved 3 track files; the demo saves its own too")) << editor->screen();
    EXPECT_TRUE(editor->waitForScreen("all saved"));
    expectSent(setKeyCommand(2, 0, 0.5f, 0) + setKeyCommand(2, 0, 0.5f, 1) + "\x05"s);
    EXPECT_EQ(hex(readFile(dir.file("sync_.track"))), "01 00 00 00 00 00 00 00 00 00 00 3F 01");
    EXPECT_EQ(hex(readFile(dir.file("sync_zoom.track"))),
              "02 00 00 00 00 00 00 00 00 00 80 3F 01 04 00 00 00 00 00 40 40 02");
    EXPECT_EQ(hex(readFile(dir.file("sync_activeScene.track"))),
              "02 00 00 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00 00 00 40 00");
}

TEST_F(EditorScreen, SpacePlaysAndTheCursorFollowsTheRowsTheDemoReports)
{
    editor->keys("Space");
    ASSERT_TRUE(editor->waitForScreen("| playing |")) << editor->screen();
    expectSent(pauseCommand(false));
    demo->reportRow(37);
    ASSERT_TRUE(editor->waitForScreen("row 37 |")) << editor->screen();
    EXPECT_NE(gridLine(editor->screen(), 37).find("37>"), std::string::npos) << editor->screen();
    EXPECT_TRUE(editor->waitForScreen("demo at row 37"));
    editor->keys("Space");
    ASSERT_TRUE(editor->waitForScreen("| paused |"));
    expectSent(pauseCommand(true));
}

TEST_F(EditorScreen, BadInputAndATinyTerminalGetClearMessagesAndNoCrash)
{
    editor->type("1.2.3");
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("not a number: \"1.2.3\"")) << editor->screen();
    editor->type("g3000000000");
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("row out of range: \"3000000000\"")) << editor->screen();
    editor->type("g2147483647");
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("row 2147483647 |")) << editor->screen();
    editor->keys("PageDown");
    EXPECT_TRUE(editor->waitForScreen("the last row is 2147483647")) << editor->screen();

    editor->resize(20, 6);
    EXPECT_TRUE(editor->waitForScreen("terminal too small")) << editor->screen();
    // Keys pressed unseen do nothing: no bookmark, no key, no move.
    editor->type("m5");
    editor->keys("Enter Home");
    // The narrow screen breaks the message anywhere, so its lines are joined to be read.
    auto ignored = [&] {
        std::string joined = editor->screen();
        std::erase(joined, '\n');
        return joined.find("keys do nothing until then (4 ignored)") != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(ignored, 60s, 30ms)) << editor->screen();
    editor->resize(110, 32);
    EXPECT_TRUE(editor->waitForScreen("demo connected | row 2147483647 |")) << editor->screen();
    EXPECT_NE(editor->screen().find("| all saved"), std::string::npos) << editor->screen();
    EXPECT_FALSE(std::filesystem::exists(dir.file("sync.bookmarks")));
    EXPECT_FALSE(editor->exited());
    expectSent(setRowCommand(2147483647));
}

TEST_F(EditorScreen, RowsBelowTheCursorStayInSightAfterAJumpAndWhilePlaying)
{
    editor->type("g100");
    editor->keys("Enter");
    ASSERT_TRUE(editor->waitForScreen("| row 100 |")) << editor->screen();
    EXPECT_FALSE(gridLine(editor->screen(), 104).empty()) << editor->screen();
    editor->keys("Space");
    ASSERT_TRUE(editor->waitForScreen("| playing |")) << editor->screen();
    // While playing the cursor keeps to the middle of the grid.
    demo->reportRow(300);
    ASSERT_TRUE(editor->waitForScreen("| row 300 |")) << editor->screen();
    std::string shown = editor->screen();
    EXPECT_FALSE(gridLine(shown, 290).empty()) << shown;
    EXPECT_FALSE(gridLine(shown, 310).empty()) << shown;
}

TEST_F(EditorScreen, QuitAsksFirstWhenThereAreUnsavedChanges)
{
    editor->type("4");
    editor->keys("Enter");
    ASSERT_TRUE(editor->waitForScreen("unsaved changes"));
    editor->keys("q");
    ASSERT_TRUE(editor->waitForScreen("quit without saving? (y/n)"));
    editor->keys("n");
    ASSERT_TRUE(editor->waitForScreen("not quitting"));
    EXPECT_FALSE(editor->exited());
    editor->keys("q y");
    waitUntil([&] { return editor->exited(); }, 60s, 30ms);
    EXPECT_EQ(editor->exitStatus(), 0) << editor->screen();
    EXPECT_TRUE(demo->waitFor([&] { return demo->closedByEditor(); }));
}
}

namespace {
// The sync library reports a damaged file through its log; in the editor that
// line must reach the message line instead of tearing the picture.
TEST(EditorScreenMessages, DamagedTrackFileIsReportedOnTheMessageLine)
{
    TempDir dir;
    writeFile(dir.file("sync_broken.track"),
              trackFile({{0, 1.0f, 0}, {2, 2.0f, 0}, {4, 3.0f, 0}}).substr(0, 4 + 9 + 5));
    TmuxEditor editor(dir.path());
    DemoPeer demo(editor.port());
    ASSERT_TRUE(demo.connected());
    demo.greet();
    demo.requestTrack("broken");
    EXPECT_TRUE(editor.waitForScreen("[sync] damaged track file sync_broken.track")) << editor.screen();
    std::string shown = editor.screen();
    EXPECT_NE(gridLine(shown, 0).find("1.000 -"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[sync]"), shown.rfind("[sync]")) << shown;
    EXPECT_NE(shown.find("demo connected"), std::string::npos) << shown;
}
}

namespace {
// The project's tracks are read as the editor starts, before any demo or key:
// what the sync library says about their files then is reported through the
// sink the editor set for its screen, and shows on the message line instead
// of on a terminal the screen is about to take.
TEST(EditorScreenMessages, LineReportedWhileTheEditorStartsIsOnTheMessageLine)
{
    TempDir dir;
    writeFile(dir.file("kelvane.toml"),
              "bpm = 120\nrows_per_beat = 8\n\n[[scene]]\nshader = \"a.frag\"\n"
              "tracks = [\"fade\"]\n");
    writeFile(dir.file("sync_fade.track"), trackFile({{0, 1.0f, 0}, {2, 2.0f, 0}}).substr(0, 4 + 9 + 3));
    TmuxEditor editor(dir.path());
    EXPECT_TRUE(editor.waitForScreenWhere([](const std::string& shown) {
        return shown.find("[sync] damaged track file sync_fade.track: kept 1 of 2 keys") != std::string::npos;
    })) << editor.screen();
    EXPECT_NE(gridLine(editor.screen(), 0).find("1.000"), std::string::npos) << editor.screen();
}
}
