// V in kelvane-edit, in a terminal (tmux): the real kelvane-capture renders
// rows in the background while the editor keeps answering keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "demoPeer.h"
#include "ownResources.h"
#include "process.h"
#include "programs.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;

// Generous: the software renderer shares the machine with other tests.
constexpr auto RENDER_TIMEOUT = std::chrono::seconds(180);

std::vector<std::string> previewFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("preview_"))
            names.push_back(name);
    }
    return names;
}

class EditorPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 1}, {200, 3.0f, 0}}));
        editor = std::make_unique<TmuxEditor>(dir.path(), "--port 0", 130, 40);
        ASSERT_NE(editor->port(), 0) << editor->screen();
    }

    void goToRow(int32_t row) const
    {
        editor->type("g" + std::to_string(row) + "\r");
        ASSERT_TRUE(editor->waitForScreen("| row " + std::to_string(row) + " |")) << editor->screen();
    }

    TempDir dir;
    std::unique_ptr<TmuxEditor> editor;
};

TEST_F(EditorPreview, MarkedRowsRenderToAVideoWithAFrameForEachStepOfTheRowsWhileKeysAreAnswered)
{
    // Rows 100 to 122: one second at 23 rows a second, 30 frames at the preview's 30 per second.
    goToRow(100);
    editor->keys("b");
    goToRow(122);
    editor->keys("V");
    ASSERT_TRUE(editor->waitForScreen("| preview 100-123: ")) << editor->screen();
    editor->keys("Up");
    EXPECT_TRUE(editor->waitForScreenWhere([](const std::string& s) {
        return s.find("| row 121 |") != std::string::npos && s.find("| preview 100-123: ") != std::string::npos;
    })) << editor->screen();

    ASSERT_TRUE(editor->waitForScreen("preview written: preview_100-123.mp4", RENDER_TIMEOUT)) << editor->screen();
    EXPECT_EQ(previewFiles(dir.path()), std::vector<std::string>{"preview_100-123.mp4"});
    std::string frames = runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames,width,height -of default=noprint_wrappers=1 "
                                    + dir.file("preview_100-123.mp4"));
    EXPECT_EQ(frames, "width=480\nheight=270\nnb_read_frames=30\n");
}

TEST_F(EditorPreview, VAgainCancelsAndLeavesNoFileBehind)
{
    editor->keys("V");
    ASSERT_TRUE(editor->waitForScreen("| preview 0-")) << editor->screen();
    editor->keys("V");
    EXPECT_TRUE(editor->waitForScreen("preview cancelled", RENDER_TIMEOUT)) << editor->screen();
    EXPECT_EQ(editor->screen().find("| preview 0-"), std::string::npos) << editor->screen();
    EXPECT_EQ(previewFiles(dir.path()), std::vector<std::string>{});
}

TEST_F(EditorPreview, AFailedCaptureShowsItsOwnMessage)
{
    // Far past the end of the demo's music: the capture refuses the rows.
    goToRow(1000000);
    editor->keys("V");
    // The rows on screen start a few rows above the cursor.
    ASSERT_TRUE(editor->waitForScreen("preview failed: --from ", RENDER_TIMEOUT)) << editor->screen();
    EXPECT_TRUE(editor->waitForScreen(" is past the music's end: the music ends at row ")) << editor->screen();
    EXPECT_EQ(previewFiles(dir.path()), std::vector<std::string>{});
}

TEST(EditorPreviewWithoutCapture, SaysWhereItLookedForTheCapture)
{
    // A copy of the editor with no capture beside it, and a PATH without one.
    const ProgramWithOwnResources editorAlone(KELVANE_EDIT_BINARY);
    TempDir dir;
    TmuxEditor editor(dir.path(), "--port 0", 130, 40, "PATH=/usr/bin:/bin " + editorAlone.program());
    ASSERT_TRUE(editor.waitForScreen("| row 0 |")) << editor.screen();
    editor.keys("V");
    EXPECT_TRUE(editor.waitForScreen("cannot run kelvane-capture for the preview: No such file or directory "
                                     "(neither beside kelvane-edit nor on the PATH)"))
        << editor.screen();
    EXPECT_EQ(editor.screen().find("| preview "), std::string::npos) << editor.screen();
}
}
