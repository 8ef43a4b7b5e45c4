// kelvane-edit --run: the demo as the editor's child, its output in a pane,
// restarted on R and gone, with all it started, when the editor quits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "process.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;

// A stand-in demo. Every run counts itself; "stubborn" ignores SIGTERM and
// leaves a helper of its own behind it; "escape" starts its helper in a new
// session, "daemon" does too from a subshell that ends at once, leaving the
// helper without a parent; "flood" writes far more than the pane keeps, a
// 200 kB line, and ends with status 3.
const char* const CHILD_SCRIPT = R"(#!/bin/sh
if [ "$1" = helper ]; then trap '' TERM; while :; do sleep 1; done; fi
n=$(($(cat runs 2>/dev/null || echo 0) + 1)); echo $n > runs
echo "run $n of the demo"
echo "[shader] Shader 3 loaded"
echo "In file post_frag.glsl"
echo "0:12(3): error: syntax error" >&2
case "$1" in
stubborn) trap '' TERM; "$0" helper & while :; do sleep 1; done ;;
escape) setsid "$0" helper & while :; do sleep 1; done ;;
daemon) (setsid "$0" helper &); while :; do sleep 1; done ;;
flood) yes "flood line" | head -n 300000; head -c 200000 /dev/zero | tr '\0' x; echo; echo "flood done"; exit 3 ;;
esac
)";

// Processes running the script (the shell reading it), from the process
// table; the editor and tmux name it on their command lines too, but do not
// run it. With an argument, only the script run with it.
std::vector<pid_t> processesOf(const std::string& script, const std::string& argument = {})
{
    std::string text = std::string("/bin/sh") + '\0' + script + '\0';
    if (!argument.empty())
        text += argument + '\0';
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::string commandLine = readFile(std::string("/proc/") + entry->d_name + "/cmdline");
        if (commandLine.rfind(text, 0) == 0)
            found.push_back(std::stoi(entry->d_name));
    }
    closedir(proc);
    return found;
}

int processesRunning(const std::string& script, const std::string& argument = {})
{
    return static_cast<int>(processesOf(script, argument).size());
}

// Waits for every process running the script to be gone; false on time-out.
bool waitForNone(const std::string& script, const std::string& argument = {})
{
    return waitUntil([&] { return processesRunning(script, argument) == 0; }, 60s, 30ms);
}

bool waitForHelper(const std::string& script)
{
    return waitUntil([&] { return processesRunning(script, "helper") > 0; }, 60s, 30ms);
}

// The screen line holding the text, with the escape sequences that colour it.
std::string attributedLine(const std::string& screen, const std::string& text)
{
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos)
            return line.substr(0, line.find(text));
    }
    return "<not on screen>";
}

class RunDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        script = dir.file("demo.sh");
        writeFile(script, CHILD_SCRIPT);
        chmod(script.c_str(), 0755);
    }

    TempDir dir;
    std::string script;
};

TEST_F(RunDemo, OutputIsShownErrorsStandOutRestartRunsItAgainAndQuittingLeavesNothing)
{
    auto editor = std::make_unique<TmuxEditor>(dir.path(), "--port 0 --run " + script + " stubborn", 110, 40);
    ASSERT_TRUE(editor->waitForScreen("run 1 of the demo")) << editor->screen();
    ASSERT_TRUE(editor->waitForScreen("0:12(3): error: syntax error")) << editor->screen();
    EXPECT_TRUE(editor->waitForScreen("| running (pid ")) << editor->screen();
    EXPECT_TRUE(editor->waitForScreen("; the demo runs below")) << editor->screen();
    // The demo runs in the editor's folder.
    EXPECT_EQ(readFile(dir.file("runs")), "1\n");

    // The location and the error are drawn in another colour or weight than plain output.
    std::string shown = editor->screenWithAttributes();
    EXPECT_NE(attributedLine(shown, "In file post_frag.glsl").find("\x1b["), std::string::npos) << shown;
    EXPECT_NE(attributedLine(shown, "0:12(3): error").find("\x1b["), std::string::npos) << shown;
    EXPECT_EQ(attributedLine(shown, "[shader] Shader 3 loaded").find("\x1b["), std::string::npos) << shown;

    // The demo has left a helper running (the shells fork now and then, so
    // the helper is counted on its own).
    ASSERT_TRUE(waitForHelper(script)) << editor->screen();

    // Both ignore SIGTERM: the restart gets there with SIGKILL, two seconds later.
    editor->keys("R");
    ASSERT_TRUE(editor->waitForScreen("killed by signal 9", 15s)) << editor->screen();
    ASSERT_TRUE(editor->waitForScreen("run 2 of the demo", 15s)) << editor->screen();
    EXPECT_EQ(readFile(dir.file("runs")), "2\n");

    editor->keys("q");
    ASSERT_TRUE(editor->waitForExit(15s)) << editor->screen();
    EXPECT_EQ(editor->exitStatus(), 0);
    // Nothing of the demo outlives the editor.
    EXPECT_TRUE(waitForNone(script)) << processesRunning(script) << " left";
}

TEST_F(RunDemo, AnEditorEndedBySignalEndsTheDemoAndAllItStarted)
{
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TmuxEditor editor(dir.path(), "--port 0 --run " + script + " stubborn");
        ASSERT_TRUE(waitForHelper(script)) << editor.screen();
        ASSERT_EQ(kill(editor.processId(), signal), 0);
        ASSERT_TRUE(editor.waitForExit(15s)) << editor.screen();
        EXPECT_EQ(editor.exitStatus(), 0);
        EXPECT_TRUE(waitForNone(script)) << processesRunning(script) << " left";
    }
}

TEST_F(RunDemo, WhatTheDemoStartsInAnotherSessionEndsWithTheEditorToo)
{
    for (const char* mode : {"escape", "daemon"}) {
        SCOPED_TRACE(mode);
        TmuxEditor editor(dir.path(), "--port 0 --run " + script + " " + mode);
        ASSERT_TRUE(waitForHelper(script)) << editor.screen();
        std::vector<pid_t> helpers = processesOf(script, "helper"), demos = processesOf(script, mode);
        ASSERT_FALSE(helpers.empty());
        ASSERT_FALSE(demos.empty());
        // The helper has left the demo's group and session: signals to the group miss it.
        EXPECT_NE(getsid(helpers[0]), getsid(demos[0]));
        editor.keys("q");
        ASSERT_TRUE(editor.waitForExit(15s)) << editor.screen();
        EXPECT_TRUE(waitForNone(script)) << processesRunning(script) << " left";
    }
}

TEST_F(RunDemo, AnEditorKilledOutrightTakesTheDemoWithIt)
{
    TmuxEditor editor(dir.path(), "--port 0 --run " + script + " stubborn");
    ASSERT_TRUE(waitForHelper(script)) << editor.screen();
    ASSERT_EQ(kill(editor.processId(), SIGKILL), 0);
    // The demo ignores SIGTERM.
    EXPECT_TRUE(waitForNone(script, "stubborn"));
    // What the demo started is out of a dead editor's reach; the test ends it itself.
    for (pid_t helper : processesOf(script, "helper"))
        kill(helper, SIGKILL);
}

TEST_F(RunDemo, FloodAndLongLinesStayBoundedAndTheExitStatusIsShown)
{
    TmuxEditor editor(dir.path(), "--port 0 --run " + script + " flood", 110, 40);
    ASSERT_TRUE(editor.waitForScreen("exited with status 3", 60s)) << editor.screen();
    std::string shown = editor.screen();
    EXPECT_NE(shown.find("flood done"), std::string::npos) << shown;
    EXPECT_NE(shown.find("| exited with status 3 |"), std::string::npos) << shown;
    // The long line is on screen, cut to the terminal, and the editor still answers at once.
    EXPECT_NE(shown.find(std::string(100, 'x')), std::string::npos) << shown;
    editor.keys("Down");
    EXPECT_TRUE(editor.waitForScreen("| row 1 |")) << editor.screen();
    // The pane scrolls back into the flood and forward again.
    editor.type("((");
    ASSERT_TRUE(editor.waitForScreen("scrolled back 10 lines")) << editor.screen();
    EXPECT_NE(editor.screen().find("flood line"), std::string::npos);
    editor.type(")))");
    EXPECT_TRUE(editor.waitForScreen("| exited with status 3 | R restart")) << editor.screen();
    // R starts an ended demo again (its first lines are soon out of sight).
    editor.keys("R");
    waitUntil([&] { return readFile(dir.file("runs")) == "2\n"; }, 60s, 30ms);
    EXPECT_EQ(readFile(dir.file("runs")), "2\n");
}

TEST_F(RunDemo, ACommandThatCannotRunSaysWhy)
{
    TmuxEditor editor(dir.path(), "--port 0 --run " + dir.file("no-such-demo"));
    ASSERT_TRUE(editor.waitForScreen("exited with status 127")) << editor.screen();
    EXPECT_TRUE(editor.waitForScreen("cannot run " + dir.file("no-such-demo") + ": No such file or directory"))
        << editor.screen();
}
}
