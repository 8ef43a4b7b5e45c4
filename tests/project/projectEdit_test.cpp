// kelvane-edit started in a project folder, with no options, in tmux: the
// project's tracks, its beat grid and its music, before any demo connects.
#include <gtest/gtest.h>

#include "programs.h"
#include "scratchProject.h"
#include "tmuxEditor.h"

TEST(ProjectEdit, ShowsTheProjectsTracksGridAndMusicWithoutOptions)
{
    ScratchProject project;
    TmuxEditor editor(project.path(), "--port 0", 110, 40);
    ASSERT_TRUE(editor.waitForScreen("low  high")) << "the music column, from the project's music: " << editor.screen();
    const std::string shown = editor.screen();
    // The columns: "pick", then "level" under its group "red" and under "green".
    const size_t names = shown.find("row");
    ASSERT_NE(names, std::string::npos) << shown;
    const std::string groups = shown.substr(0, names);
    const std::string header = shown.substr(names, shown.find('\n', names) - names);
    const size_t pick = header.find("pick");
    const size_t firstLevel = header.find("level");
    ASSERT_NE(pick, std::string::npos) << shown;
    ASSERT_NE(firstLevel, std::string::npos) << shown;
    EXPECT_LT(pick, firstLevel) << shown;
    EXPECT_NE(header.find("level", firstLevel + 1), std::string::npos) << shown;
    EXPECT_LT(groups.find("red"), groups.find("green")) << shown;
    EXPECT_NE(groups.find("green"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("no tracks yet"), std::string::npos) << shown;

    // 120 BPM at 8 rows a second: a beat every 4 rows, a bar every 16.
    for (int row = 0; row < 24; ++row) {
        const std::string line = gridLine(shown, row);
        ASSERT_FALSE(line.empty()) << "row " << row << ": " << shown;
        const bool bar = line.find("━") != std::string::npos;
        const bool beat = line.find("─") != std::string::npos;
        EXPECT_EQ(bar, row % 16 == 0) << line;
        EXPECT_EQ(beat, row % 4 == 0 && row % 16 != 0) << line;
    }
}

TEST(ProjectEdit, ABrokenProjectFileIsSaidAndEndsTheEditorButNotItsHelp)
{
    ScratchProject project;
    writeFile(project.file("kelvane.toml"), "bpm = 120\nrows_per_beat = 4\n");
    Process broken({KELVANE_EDIT_BINARY}, {project.path(), {}});
    EXPECT_EQ(broken.waitForExit(std::chrono::seconds(10)), 1);
    EXPECT_EQ(broken.standardError(), "kelvane-edit: kelvane.toml:1:1: no [[scene]]: a demo needs at least one\n");

    Process help({KELVANE_EDIT_BINARY, "--help"}, {project.path(), {}});
    EXPECT_EQ(help.waitForExit(std::chrono::seconds(10)), 0);
}

// The demo beside it applies a saved tempo at once; the editor's grid follows.
TEST(ProjectEdit, TheGridFollowsATempoSavedInTheProjectFile)
{
    ScratchProject project;
    TmuxEditor editor(project.path(), "--port 0", 110, 40);
    ASSERT_TRUE(editor.waitForScreen("low  high")) << editor.screen();
    EXPECT_NE(gridLine(editor.screen(), 4).find("\u2500"), std::string::npos) << "4 rows a beat";

    std::string text = ScratchProject::PROJECT_FILE_TEXT;
    text.replace(text.find("rows_per_beat = 4"), 17, "rows_per_beat = 8");
    ASSERT_TRUE(waitForLaterFileTime(project.file("kelvane.toml")));
    writeFile(project.file("kelvane.toml"), text);
    ASSERT_TRUE(editor.waitForScreen("kelvane.toml: the grid is now 120 BPM at 16 rows a second")) << editor.screen();
    const std::string shown = editor.screen();
    EXPECT_EQ(gridLine(shown, 4).find("\u2500"), std::string::npos) << "8 rows a beat now: " << shown;
    EXPECT_NE(gridLine(shown, 8).find("\u2500"), std::string::npos) << shown;
}
