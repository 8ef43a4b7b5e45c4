// A save of thousands of track files (an fsync each) in the real editor:
// keys are answered while it runs and its progress is on the status line.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "demoPeer.h"
#include "process.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;

constexpr int TRACKS = 5000;

// Whether the screen shows every one of the texts at once.
bool waitForAll(const TmuxEditor& editor, const std::vector<std::string>& texts, std::chrono::seconds timeout)
{
    return waitUntil(
        [&] {
            const std::string shown = editor.screen();
            return std::all_of(texts.begin(), texts.end(),
                               [&](const std::string& text) { return shown.find(text) != std::string::npos; });
        },
        timeout, 30ms);
}

TEST(EditorLongSave, KeysAreAnsweredAndProgressShownWhileThousandsOfFilesAreWritten)
{
    TempDir dir;
    const std::string last = "t" + std::to_string(TRACKS - 1);
    writeFile(dir.file("sync_" + last + ".track"), trackFile({{0, 1.0f, 0}}));
    TmuxEditor editor(dir.path());
    uint16_t port = editor.port();
    ASSERT_NE(port, 0) << editor.screen();
    DemoPeer demo(port);
    ASSERT_TRUE(demo.connected());
    demo.greet();
    std::string requests;
    for (int i = 0; i < TRACKS; ++i)
        requests += getTrackMessage("t" + std::to_string(i));
    ASSERT_TRUE(demo.send(requests));
    // The last track's key is the editor's answer to the last request.
    const std::string lastKey = setKeyCommand(TRACKS - 1, 0, 1.0f, 0);
    ASSERT_TRUE(demo.waitFor([&] { return demo.received().find(lastKey) != std::string::npos; }, 60s));

    editor.keys("s");
    ASSERT_TRUE(editor.waitForScreen("| saving: ", 30s)) << editor.screen();
    editor.keys("Down");
    EXPECT_TRUE(waitForAll(editor, {"| row 1 |", "| saving: "}, 30s)) << editor.screen();
    ASSERT_TRUE(editor.waitForScreen("saved " + std::to_string(TRACKS) + " track files", 240s)) << editor.screen();
    EXPECT_NE(editor.screen().find("| all saved"), std::string::npos) << editor.screen();

    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().extension() == ".track";
    EXPECT_EQ(files, TRACKS);
    EXPECT_EQ(hex(readFile(dir.file("sync_t0.track"))), "00 00 00 00");
}
}
