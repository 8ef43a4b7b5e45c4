// The runner binary as a user starts it: a real window on the test display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "process.h"
#include "programs.h"
#include "xDisplay.h"

using namespace std::chrono_literals;

namespace {
// The runner ends GLFW before it exits, which unloads the OpenGL driver; in a
// sanitizer build the driver's leftovers would then read as leaks of ours.
Process startRunner(const TempDir& dir, std::map<std::string, std::optional<std::string>> environment = {})
{
    environment.emplace("ASAN_OPTIONS", "detect_leaks=0");
    environment.emplace("SDL_AUDIODRIVER", "dummy");
    return Process({KELVANE_BINARY}, {dir.path(), environment});
}
}

TEST(Runner, OpensFullScreenWindowAndEscapeEndsWithStatusZero)
{
    TempDir dir;
    Process runner = startRunner(dir);
    auto window = waitForWindow("Kelvane", 10s);
    ASSERT_TRUE(window) << runner.standardError();
    EXPECT_EQ(window->width, 1920);
    EXPECT_EQ(window->height, 1080);

    // Start-up builds the demo before the first frame; Esc is timed from a running loop.
    auto drawing = [](const Screenshot& shot) { return shot.nonBlackCount() > 0; };
    ASSERT_TRUE(drawing(waitForScreen(drawing, 30s))) << "no frame drawn";

    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(window->id)), 0);
    ASSERT_EQ(xdotool("key Escape"), 0);
    // The frame being drawn when Esc arrives is finished first: a full-screen
    // frame on the software renderer can take most of a second, and several
    // on a loaded machine. A runner that ignored Esc would run for minutes.
    auto status = runner.waitForExit(60s);
    ASSERT_TRUE(status) << "still running a minute after Esc";
    EXPECT_EQ(*status, 0) << runner.standardError();
    // Without a window manager GLFW may complain about focus changes; nothing else may be printed.
    std::istringstream errors(runner.standardError());
    for (std::string line; std::getline(errors, line);)
        EXPECT_EQ(line.rfind("GLFW error ", 0), 0u) << line;
}

TEST(Runner, WithoutDisplayReportsGlfwErrorAndEndsWithStatusOne)
{
    TempDir dir;
    Process runner = startRunner(dir, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    auto status = runner.waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(runner.standardError().rfind("GLFW error ", 0), 0u) << runner.standardError();
    EXPECT_NE(runner.standardError().find(": "), std::string::npos);
}

TEST(Runner, DisplayWithoutOpenGlFailsWindowCreation)
{
    std::string lock;
    {
        // An X server without the GLX extension cannot give an OpenGL context.
        PrivateDisplay display("640x480x24", {"-extension", "GLX"});
        ASSERT_FALSE(display.name().empty());
        lock = "/tmp/.X" + display.name().substr(1) + "-lock";
        ASSERT_TRUE(std::filesystem::exists(lock));
        TempDir dir;
        Process runner = startRunner(dir, {{"DISPLAY", display.name()}});
        auto status = runner.waitForExit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1);
        std::string errors = runner.standardError();
        EXPECT_NE(errors.find("GLFW error "), std::string::npos) << errors;
        EXPECT_NE(errors.find("Error creating GLFW-window!\n"), std::string::npos) << errors;
    }
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the private display left its lock behind";
}
