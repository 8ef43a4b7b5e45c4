// A demo at a real demo's scale in kelvane-edit, in a terminal (tmux): 150
// tracks in five groups, requested interleaved as a demo's code may ask for
// them, folded, jumped between and searched.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "demoPeer.h"
#include "process.h"
#include "sync.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;

const std::vector<std::string> GROUPS = {"cam", "light", "fx", "post", "mix"};
constexpr int TRACKS_PER_GROUP = 30;

std::string trackName(const std::string& group, int index)
{
    char number[8];
    std::snprintf(number, sizeof number, "t%02d", index);
    return group + ":" + number;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

bool allGroupNamesOn(const std::string& line)
{
    return std::all_of(GROUPS.begin(), GROUPS.end(),
                       [&](const std::string& group) { return line.find(group) != std::string::npos; });
}

class EditorGroups : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two keys in two groups, for the folded columns to mark.
        writeFile(dir.file(sync_track_path("sync", "fx:t04")), trackFile({{6, 1.0f, 0}}));
        writeFile(dir.file(sync_track_path("sync", "post:t29")), trackFile({{9, 2.0f, 0}}));
        start();
    }

    void start()
    {
        editor = std::make_unique<TmuxEditor>(dir.path(), "--port 0", 160, 40);
        uint16_t port = editor->port();
        ASSERT_NE(port, 0) << editor->screen();
        demo = std::make_unique<DemoPeer>(port);
        ASSERT_TRUE(demo->connected());
        demo->greet();
        for (int i = 0; i < TRACKS_PER_GROUP; ++i) {
            for (const std::string& group : GROUPS)
                demo->requestTrack(trackName(group, i));
        }
        // The greeting's answer, the editor's row and pause, then the two keys.
        ASSERT_TRUE(demo->waitFor([&] { return demo->received().size() == 12 + 5 + 2 + 2 * 14; }));
        ASSERT_TRUE(editor->waitForScreen("demo connected | row 0 | track cam:t00")) << editor->screen();
    }

    void restart()
    {
        demo.reset();
        editor.reset();
        start();
    }

    TempDir dir;
    std::unique_ptr<TmuxEditor> editor;
    std::unique_ptr<DemoPeer> demo;
};

TEST_F(EditorGroups, HeaderNamesEachGroupOnceAboveItsTracksShortNames)
{
    std::string shown = editor->screen();
    // The interleaved requests stand together by group: cam's first tracks fill the screen.
    EXPECT_EQ(occurrences(screenLine(shown, 0), "cam"), 1u) << shown;
    EXPECT_EQ(screenLine(shown, 0).find("light"), std::string::npos) << shown;
    std::string names = screenLine(shown, 1);
    EXPECT_LT(names.find("t00"), names.find("t01")) << shown;
    EXPECT_EQ(names.find("cam:"), std::string::npos) << shown;
}

TEST_F(EditorGroups, FoldingEveryGroupFitsThemAllOnOneScreenAndSurvivesARestart)
{
    editor->keys("F");
    ASSERT_TRUE(editor->waitForScreenWhere([](const std::string& s) { return allGroupNamesOn(screenLine(s, 0)); }))
        << editor->screen();
    std::string shown = editor->screen();
    EXPECT_EQ(occurrences(screenLine(shown, 1), "[30]"), 5u) << shown;
    // A folded group marks the rows where any of its tracks has a key, and only those.
    EXPECT_EQ(occurrences(gridLine(shown, 6), "\u25aa"), 1u) << shown;
    EXPECT_EQ(occurrences(gridLine(shown, 9), "\u25aa"), 1u) << shown;
    EXPECT_EQ(occurrences(gridLine(shown, 7), "\u25aa"), 0u) << shown;
    EXPECT_NE(shown.find("| group cam folded"), std::string::npos) << shown;
    // Right crosses a folded group as one column.
    editor->keys("Right");
    EXPECT_TRUE(editor->waitForScreen("track light:t00 | group light folded")) << editor->screen();

    restart();
    EXPECT_TRUE(editor->waitForScreenWhere([](const std::string& s) {
        return occurrences(screenLine(s, 1), "[30]") == 5;
    })) << editor->screen();

    editor->keys("F");
    EXPECT_TRUE(editor->waitForScreenWhere([](const std::string& s) {
        return occurrences(screenLine(s, 1), "[30]") == 0 && screenLine(s, 1).find("t00") != std::string::npos;
    })) << editor->screen();
}

TEST_F(EditorGroups, FoldingOneGroupLeavesTheOthersOpen)
{
    editor->keys("f");
    ASSERT_TRUE(editor->waitForScreen("| group cam folded")) << editor->screen();
    std::string shown = editor->screen();
    EXPECT_EQ(occurrences(screenLine(shown, 1), "[30]"), 1u) << shown;
    EXPECT_NE(screenLine(shown, 0).find("light"), std::string::npos) << shown;
    // Typing a value into a folded group would set a key on a track nobody sees.
    editor->type("5");
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("the group cam is folded: f unfolds it")) << editor->screen();
}

TEST_F(EditorGroups, TabLandsOnTheNextGroupsFirstTrackAndShiftTabGoesBack)
{
    editor->keys("Right Right Tab");
    EXPECT_TRUE(editor->waitForScreen("| track light:t00 |")) << editor->screen();
    editor->keys("Tab Tab Tab");
    EXPECT_TRUE(editor->waitForScreen("| track mix:t00 |")) << editor->screen();
    editor->keys("Tab");
    EXPECT_TRUE(editor->waitForScreen("no group after this one")) << editor->screen();
    editor->keys("BTab");
    EXPECT_TRUE(editor->waitForScreen("| track post:t00 |")) << editor->screen();
    // The cursor's column is on screen, with its group's name above it.
    EXPECT_NE(screenLine(editor->screen(), 0).find("post"), std::string::npos) << editor->screen();
}

TEST_F(EditorGroups, SlashFindsATrackByPartOfItsNameAndEnterRepeatsTheSearch)
{
    editor->type("/t17");
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("| track cam:t17 |")) << editor->screen();
    editor->type("/");
    ASSERT_TRUE(editor->waitForScreen("find track: _")) << editor->screen();
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("| track light:t17 |")) << editor->screen();
    editor->type("/nothing");
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("no track name holds \"nothing\"")) << editor->screen();

    // A track in a folded group is shown: its group unfolds.
    editor->keys("F");
    ASSERT_TRUE(editor->waitForScreenWhere([](const std::string& s) {
        return occurrences(screenLine(s, 1), "[30]") == 5;
    })) << editor->screen();
    editor->type("/post:t05");
    editor->keys("Enter");
    EXPECT_TRUE(editor->waitForScreen("| track post:t05 |")) << editor->screen();
    EXPECT_TRUE(editor->waitForScreen("found \"post:t05\" in post:t05")) << editor->screen();
    std::string shown = editor->screen();
    EXPECT_EQ(shown.find("no track name holds"), std::string::npos) << "the failed search's message stays: " << shown;
    // cam, light and fx stay folded on its left; mix, still folded, is past the right edge.
    EXPECT_EQ(occurrences(screenLine(shown, 1), "[30]"), 3u) << shown;
    EXPECT_NE(screenLine(shown, 1).find("t05"), std::string::npos) << shown;
}
}
