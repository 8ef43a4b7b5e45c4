// The runner beside an editor on another window: it stays on screen when the
// focus moves away. Only a window manager iconifies a window, so this runs a
// real one (openbox) on a display of its own, gives the focus to a second X
// client, and reads the runner's map state with xwininfo.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "process.h"

using namespace std::chrono_literals;

namespace {
class WindowManagedDisplay {
public:
    WindowManagedDisplay()
    {
        // Another test's server may take a free-looking number first: then
        // ours ends at once, and the next number is tried.
        for (int n = 200; n < 260 && !serving(); ++n) {
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")
                || std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
                continue;
            name = ":" + std::to_string(n);
            // -noreset: a server resets when its last client leaves, and a
            // client connecting meanwhile (openbox, right after the xdpyinfo
            // probe) is refused.
            server = std::make_unique<Process>(
                std::vector<std::string>{"/usr/bin/Xvfb", name, "-noreset", "-nolisten", "tcp", "-screen", "0",
                                         "1024x768x24"},
                Process::Options{});
            // A loaded machine can take a while; only a server that ended gives the number up.
            for (int i = 0; i < 1200 && server->running() && run("xdpyinfo >/dev/null 2>&1 && echo up") != "up\n";
                 ++i)
                std::this_thread::sleep_for(50ms);
            if (server->running())
                break;
        }
        if (!serving())
            return;
        windowManager = start({"/usr/bin/openbox"});
        // The manager announces itself on the root window once it runs.
        for (int i = 0; i < 600 && windowManager->running() && !managed(); ++i)
            std::this_thread::sleep_for(50ms);
    }

    ~WindowManagedDisplay()
    {
        windowManager.reset();
        // Asked to end, the server removes its lock file; killed, it would leave it.
        if (server && server->running()) {
            kill(server->processId(), SIGTERM);
            server->waitForExit(5s);
        }
    }
    WindowManagedDisplay(const WindowManagedDisplay&) = delete;
    WindowManagedDisplay& operator=(const WindowManagedDisplay&) = delete;

    bool serving() const { return server && server->running() && run("xdpyinfo >/dev/null 2>&1 && echo up") == "up\n"; }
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
        environment["DISPLAY"] = name;
        return std::make_unique<Process>(argv, Process::Options{folder, environment});
    }

    // A command line run against this display; its standard output.
    std::string run(const std::string& commandLine) const
    {
        return runCommand("DISPLAY=" + name + " " + commandLine);
    }

    // The id of the viewable window with exactly this title, or empty.
    std::string waitForWindow(const std::string& title) const
    {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            std::string id = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
            if (!id.empty())
                return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    std::string mapState(const std::string& window) const
    {
        std::string info = run("xwininfo -id " + window + " 2>&1");
        size_t at = info.find("Map State: ");
        return at == std::string::npos ? info : info.substr(at + 11, info.find('\n', at) - at - 11);
    }

private:
    std::string name;
    std::unique_ptr<Process> server;  // Xvfb
    std::unique_ptr<Process> windowManager;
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
    bool moved = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; !moved && std::chrono::steady_clock::now() < until;) {
        moved = display.run("xdotool getactivewindow") == other + "\n";
        std::this_thread::sleep_for(50ms);
    }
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
