// The whole authoring loop: kelvane-edit in a terminal and the real runner on
// the test display, started in the same folder, talking over the runner's
// fixed port.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "demoPeer.h"
#include "process.h"
#include "programs.h"
#include "sync_protocol.h"
#include "tmuxEditor.h"
#include "xDisplay.h"

namespace {
using namespace std::chrono_literals;

// The plasma scene (0) is bright all over; the bar scene (2) leaves the upper
// part of the picture dark, whatever the frame.
size_t brightPixelsInTopPart(const Screenshot& shot)
{
    size_t bright = 0;
    for (int y = 0; y < std::min(shot.height, 400); ++y) {
        for (int x = 0; x < shot.width; ++x) {
            uint32_t p = shot.at(x, y);
            if (std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}) >= 160)
                ++bright;
        }
    }
    return bright;
}

bool waitForPicture(const std::function<bool(size_t)>& wanted, size_t& seen)
{
    seen = brightPixelsInTopPart(
        waitForScreen([&](const Screenshot& shot) { return wanted(brightPixelsInTopPart(shot)); }, 30s));
    return wanted(seen);
}

// The row in the editor's status line ("| row N |").
int64_t statusRow(const std::string& screen)
{
    size_t at = screen.find("| row ");
    if (at == std::string::npos)
        return -1;
    return std::stoll(screen.substr(at + 6));
}

// Counts the files that appear complete under a name in a folder: a rename
// onto it or a write closed on it.
class FileReplacements {
public:
    explicit FileReplacements(const std::string& folder) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileReplacements() { close(fd); }
    int count(const std::string& name)
    {
        alignas(inotify_event) char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0)
                    ++counts[event->name];
                p += sizeof(inotify_event) + event->len;
            }
        }
        return counts[name];
    }

private:
    int fd;
    std::map<std::string, int> counts;
};

TEST(EditorWithRunner, TypedSceneSwitchesThePictureSpacePlaysWithFollowingCursorAndSaveMakesTheRunnerWrite)
{
    TempDir dir;
    // The port every runner dials.
    const std::string port = std::to_string(SYNC_DEFAULT_PORT);
    TmuxEditor editor(dir.path(), "--port " + port);
    ASSERT_TRUE(editor.waitForScreen("waiting for a demo on 127.0.0.1:" + port)) << editor.screen();
    // The runner's own tests check its leaks; here only its exchange with the editor counts.
    Process runner({KELVANE_BINARY}, {dir.path(), {{"SDL_AUDIODRIVER", "dummy"}, {"ASAN_OPTIONS", "detect_leaks=0"}}});
    auto window = waitForWindow("Kelvane", 30s);
    ASSERT_TRUE(window) << runner.standardError();
    ASSERT_TRUE(editor.waitForScreen("demo connected", 30s)) << editor.screen() << runner.standardOutput();
    ASSERT_TRUE(editor.waitForScreen("activeScene")) << editor.screen();

    size_t bright = 0;
    ASSERT_TRUE(waitForPicture([](size_t n) { return n > 20000; }, bright)) << bright << " bright pixels";
    // The cursor starts on the first track the runner asked for: activeScene, row 0.
    ASSERT_NE(editor.screen().find("track activeScene"), std::string::npos) << editor.screen();
    editor.type("2");
    editor.keys("Enter");
    EXPECT_TRUE(waitForPicture([](size_t n) { return n < 200; }, bright)) << bright << " bright pixels";
    editor.type("0");
    editor.keys("Enter");
    EXPECT_TRUE(waitForPicture([](size_t n) { return n > 20000; }, bright)) << bright << " bright pixels";

    editor.keys("Space");
    ASSERT_TRUE(editor.waitForScreen("| playing |")) << editor.screen();
    // A second of music is 23 rows; the cursor follows the rows the runner reports.
    waitUntil([&] { return statusRow(editor.screen()) >= 23; }, 30s);
    std::string shown = editor.screen();
    EXPECT_GE(statusRow(shown), 23) << shown;
    EXPECT_NE(shown.find("demo at row"), std::string::npos) << shown;
    editor.keys("Space");
    ASSERT_TRUE(editor.waitForScreen("| paused |")) << editor.screen();

    // The editor's save replaces each file once; the runner's, on the editor's
    // order, finds the same bytes there and leaves them (and their .bak) alone.
    FileReplacements replacements(dir.path());
    editor.keys("s");
    ASSERT_TRUE(editor.waitForScreen("the demo saves its own too")) << editor.screen();
    auto saved = [&](const char* name) { return replacements.count(name) >= 1; };
    waitUntil([&] { return saved("sync_activeScene.track") && saved("sync_.track"); }, 30s);
    // The runner takes the editor's commands in order and saves as it takes
    // the order: once a key sent after it shows, its save has come and gone.
    editor.type("2");
    editor.keys("Enter");
    EXPECT_TRUE(waitForPicture([](size_t n) { return n < 200; }, bright)) << bright << " bright pixels";
    EXPECT_EQ(replacements.count("sync_activeScene.track"), 1);
    EXPECT_EQ(replacements.count("sync_.track"), 1);
    EXPECT_EQ(hex(readFile(dir.file("sync_activeScene.track"))), "01 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(runner.standardOutput().find("[sync] failed"), std::string::npos) << runner.standardOutput();

    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(window->id)), 0);
    ASSERT_EQ(xdotool("key Escape"), 0);
    EXPECT_EQ(runner.waitForExit(30s), 0) << runner.standardError();
    EXPECT_TRUE(editor.waitForScreen("demo disconnected")) << editor.screen();
    EXPECT_FALSE(editor.exited());
}
}
