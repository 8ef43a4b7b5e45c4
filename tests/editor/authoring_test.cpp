// kelvane-edit as an author uses it beside the music: the beat grid on
// screen, bookmarks, and the warning about a folder without track files.
#include <gtest/gtest.h>

#include <thread>

#include "demoPeer.h"
#include "process.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;

const char* const BEAT = "\u2500";
const char* const BAR = "\u2501";

bool waitForStatus(const TmuxEditor& editor, const std::string& text)
{
    return editor.waitForScreen(text);
}

bool quit(const TmuxEditor& editor)
{
    editor.keys("q");
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (editor.exited())
            return true;
        std::this_thread::sleep_for(30ms);
    }
    return false;
}

TEST(EditorAuthoring, BeatLinesFallOnTheMusicsBeatsAndBracketsLandOnThem)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    TmuxEditor editor(dir.path(), "--port 0", 110, 72);
    ASSERT_NE(editor.port(), 0) << editor.screen();

    // Beat k at round(k * 23 * 60 / 175): 0, 8, 55 (k = 7) and 789 (k = 100), bars every fourth beat.
    std::string shown = editor.screen();
    EXPECT_NE(gridLine(shown, 0).find(BAR), std::string::npos) << shown;
    EXPECT_NE(gridLine(shown, 8).find(BEAT), std::string::npos) << shown;
    EXPECT_NE(gridLine(shown, 55).find(BEAT), std::string::npos) << shown;
    EXPECT_NE(gridLine(shown, 63).find(BAR), std::string::npos) << shown;
    for (int32_t row : {1, 7, 54, 56, 64}) {
        ASSERT_FALSE(gridLine(shown, row).empty()) << row;
        EXPECT_EQ(gridLine(shown, row).find(BEAT), std::string::npos) << row;
        EXPECT_EQ(gridLine(shown, row).find(BAR), std::string::npos) << row;
    }

    editor.keys("] ] ] ] ] ] ]");
    EXPECT_TRUE(waitForStatus(editor, "| row 55 |")) << editor.screen();
    editor.keys("[");
    EXPECT_TRUE(waitForStatus(editor, "| row 47 |")) << editor.screen();
    editor.keys("}");
    EXPECT_TRUE(waitForStatus(editor, "| row 63 |")) << editor.screen();
    editor.type("g820");
    editor.keys("Enter");
    ASSERT_TRUE(waitForStatus(editor, "| row 820 |")) << editor.screen();
    shown = editor.screen();
    EXPECT_NE(gridLine(shown, 789).find(BAR), std::string::npos) << shown;
    EXPECT_EQ(gridLine(shown, 788).find(BEAT), std::string::npos) << shown;
    EXPECT_EQ(gridLine(shown, 790).find(BEAT), std::string::npos) << shown;
    editor.type("g788");
    editor.keys("Enter ]");
    EXPECT_TRUE(waitForStatus(editor, "| row 789 |")) << editor.screen();
    editor.keys("]");
    EXPECT_TRUE(waitForStatus(editor, "| row 796 |")) << editor.screen();
    editor.keys("[ [");
    EXPECT_TRUE(waitForStatus(editor, "| row 781 |")) << editor.screen();
}

TEST(EditorAuthoring, TempoOptionsSetTheGridForAnotherDemo)
{
    struct Case {
        const char* arguments;
        const char* firstBeat;  // the row `]` moves to from row 0
        int32_t notABeat;
    };
    const Case cases[] = {
        {"--bpm 120 --row-rate 24", "| row 12 |", 8},
        {"--bpm 120 --rows-per-beat 4", "| row 4 |", 3},  // 8 rows a second
        {"--bpm 128", "| row 8 |", 7},                      // 17 rows a second: beat 3 at 24, not 23
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir dir;
        TmuxEditor editor(dir.path(), std::string("--port 0 ") + c.arguments);
        ASSERT_NE(editor.port(), 0) << editor.screen();
        EXPECT_EQ(gridLine(editor.screen(), c.notABeat).find(BEAT), std::string::npos) << editor.screen();
        editor.keys("]");
        EXPECT_TRUE(waitForStatus(editor, c.firstBeat)) << editor.screen();
    }
    TempDir dir;
    TmuxEditor editor(dir.path(), "--port 0 --bpm 128");
    ASSERT_NE(editor.port(), 0);
    editor.keys("] ] ]");
    EXPECT_TRUE(waitForStatus(editor, "| row 24 |")) << editor.screen();
}

TEST(EditorAuthoring, TempoOptionsWithoutARowAreRefused)
{
    const std::vector<std::string> cases[] = {
        {"--bpm", "0"}, {"--bpm", "fast"}, {"--bpm", "nan"}, {"--row-rate", "0"},
        {"--rows-per-beat", "-8"}, {"--bpm", "1", "--rows-per-beat", "8"},  // 0.13 rows a second
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> argv{KELVANE_EDIT_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        Process editor(argv, {});
        EXPECT_EQ(editor.waitForExit(10s), 1);
        EXPECT_NE(editor.standardError().find("kelvane-edit: "), std::string::npos) << editor.standardError();
    }
}

TEST(EditorAuthoring, BookmarksSurviveARestartAndJumpBothWays)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    {
        TmuxEditor editor(dir.path());
        ASSERT_NE(editor.port(), 0) << editor.screen();
        for (const char* row : {"40", "5", "300"}) {
            editor.type(std::string("g") + row);
            editor.keys("Enter m");
            ASSERT_TRUE(editor.waitForScreen(std::string("bookmark at row ") + row)) << editor.screen();
        }
        editor.keys("m");  // again at 300: removed
        ASSERT_TRUE(editor.waitForScreen("removed the bookmark at row 300")) << editor.screen();
        ASSERT_TRUE(quit(editor));
    }
    EXPECT_EQ(readFile(dir.file("sync.bookmarks")), "5\n40\n");

    TmuxEditor editor(dir.path());
    ASSERT_NE(editor.port(), 0) << editor.screen();
    EXPECT_NE(gridLine(editor.screen(), 5).find("\u25c6"), std::string::npos) << editor.screen();
    editor.type(">");
    EXPECT_TRUE(waitForStatus(editor, "| row 5 |")) << editor.screen();
    editor.type(">");
    EXPECT_TRUE(waitForStatus(editor, "| row 40 |")) << editor.screen();
    editor.type(">");
    EXPECT_TRUE(editor.waitForScreen("no bookmark after row 40")) << editor.screen();
    editor.type("<");
    EXPECT_TRUE(waitForStatus(editor, "| row 5 |")) << editor.screen();
    editor.type("<");
    EXPECT_TRUE(editor.waitForScreen("no bookmark before row 5")) << editor.screen();
}

TEST(EditorAuthoring, WarnsWhenTheFolderHoldsNoTrackFilesOfItsBaseName)
{
    struct Case {
        std::vector<std::string> files;
        const char* arguments;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {{}, "--port 0", "no sync_*.track files here: tracks start empty"},
        {{"other_zoom.track", "sync_zoom.txt", "sync.bookmarks"}, "--port 0",
         "no sync_*.track files here: tracks start empty"},
        {{"sync_zoom.track"}, "--port 0", nullptr},
        {{"sync_.track"}, "--port 0", nullptr},
        {{"other_zoom.track"}, "--port 0 --base other", nullptr},
        {{"sync_zoom.track"}, "--port 0 --base other", "no other_*.track files here: tracks start empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + std::string(", ") + std::to_string(c.files.size()) + " files");
        TempDir dir;
        for (const std::string& file : c.files)
            writeFile(dir.file(file), trackFile({{0, 1.0f, 0}}));
        TmuxEditor editor(dir.path(), c.arguments);
        ASSERT_NE(editor.port(), 0) << editor.screen();
        ASSERT_TRUE(editor.waitForScreen("| paused")) << editor.screen();
        std::string shown = editor.screen();
        if (c.warning)
            EXPECT_NE(shown.find(c.warning), std::string::npos) << shown;
        else
            EXPECT_EQ(shown.find("files here"), std::string::npos) << shown;
    }
}
}
