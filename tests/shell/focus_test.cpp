// The runner beside an editor on another window: it stays on screen when the
// focus moves away. Only a window manager iconifies a window, so this runs a
// real one (openbox) on a display of its own, gives the focus to a second X
// client, and reads the runner's map state with xwininfo.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "process.h"
#include "programs.h"
#include "xDisplay.h"

using namespace std::chrono_literals;

namespace {
class WindowManagedDisplay {
public:
    WindowManagedDisplay()
    {
        if (!display.serving())
            return;
        windowManager = start({"/usr/bin/openbox"});
        // The manager announces itself on the root window once it runs.
        for (int i = 0; i < 600 && windowManager->running() && !managed(); ++i)
            std::this_thread::sleep_for(50ms);
    }

    WindowManagedDisplay(const WindowManagedDisplay&) = delete;
    WindowManagedDisplay& operator=(const WindowManagedDisplay&) = delete;

    bool serving() const { return display.serving(); }
    // Why there is no managed display, for a failing test's message.
    std::string trouble() const
    {
        if (!serving() || !windowManager)
            return "no X server started";
        return "openbox: " + (windowManager->running() ? std::string("running, not announced") : "ended")
            + "; its output: " + windowManager->standardOutput() + windowManager->standardError();
    }

    bool managed() const { return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }

    std::unique_ptr<Process> start(const std::vector<std::string>& argv, const std::string& folder = {},
                                   std::map<std::string, std::optional<std::string>> environment = {}) const
    {
        environment["DISPLAY"] = display.name();
        return std::make_unique<Process>(argv, Process::Options{folder, environment});
    }

    // A command line run against this display; its standard output.
    std::string run(const std::string& commandLine) const
    {
        return runCommand("DISPLAY=" + display.name() + " " + commandLine);
    }

    // The id of the viewable window with exactly this title, or empty.
    std::string waitForWindow(const std::string& title) const
    {
        std::string id;
        waitUntil(
            [&] {
                id = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
                return !id.empty();
            },
            60s, 100ms);
        return id.substr(0, id.find('\n'));
    }

    std::string mapState(const std::string& window) const
    {
        std::string info = run("xwininfo -id " + window + " 2>&1");
        size_t at = info.find("Map State: ");
        return at == std::string::npos ? info : info.substr(at + 11, info.find('\n', at) - at - 11);
    }

private:
    PrivateDisplay display{"1024x768x24"};
    std::unique_ptr<Process> windowManager;  // declared after the display: it ends first
};

// Shows the window (already full-screen on the display), gives the focus to
// a second client, and reports the window's map state a while later.
std::string mapStateAfterFocusMoves(const WindowManagedDisplay& display, const std::string& window)
{
    EXPECT_EQ(display.mapState(window), "IsViewable");
    auto thief = display.start({"/usr/bin/xmessage", "-name", "focusthief", "-title", "focus thief", "the editor"});
    std::string other = display.waitForWindow("focus thief");
    EXPECT_FALSE(other.empty()) << "the second client's window never showed";
    display.run("xdotool windowactivate " + other);
    const bool moved = waitUntil([&] { return display.run("xdotool getactivewindow") == other + "\n"; }, 60s, 50ms);
    EXPECT_TRUE(moved) << "the focus never moved to the second client";
    // A window that is iconified goes within a frame or two; give a loaded
    // machine's software renderer plenty more.
    std::string state;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        state = display.mapState(window);
        if (state != "IsViewable")
            break;
        std::this_thread::sleep_for(100ms);
    }
    return state;
}
}

TEST(RunnerFocus, RunnerStaysMappedWhenTheFocusMovesToAnotherWindow)
{
    WindowManagedDisplay display;
    ASSERT_TRUE(display.managed()) << display.trouble();
    TempDir dir;
    auto runner = display.start({KELVANE_BINARY}, dir.path(),
                                {{"SDL_AUDIODRIVER", "dummy"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    std::string window = display.waitForWindow("Kelvane");
    ASSERT_FALSE(window.empty()) << runner->standardError();
    EXPECT_EQ(mapStateAfterFocusMoves(display, window), "IsViewable");
    EXPECT_TRUE(runner->running()) << runner->standardError();
}

// The same check on a full-screen window that keeps GLFW's auto-iconify, as
// the runner did: the window manager hides it, so the check above can fail.
TEST(RunnerFocus, AWindowLeftToAutoIconifyIsHiddenUnderTheSameCheck)
{
    WindowManagedDisplay display;
    ASSERT_TRUE(display.managed()) << display.trouble();
    auto control = display.start({FULL_SCREEN_WINDOW_BINARY, "auto-iconify"});
    std::string window = display.waitForWindow("auto-iconify");
    ASSERT_FALSE(window.empty()) << control->standardError();
    EXPECT_EQ(mapStateAfterFocusMoves(display, window), "IsUnMapped");
}
