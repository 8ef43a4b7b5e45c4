// The sync library's client against kelvane-edit itself (in tmux), run many
// times over: both ways demos call the library connect, whether the editor
// answers at once or late, and the editor's status line always says what
// the demo's side of the link is.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "process.h"
#include "sync.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const HOST = "localhost";  // what demos dial
constexpr auto FRAME = 16ms;
// Far above any stall of a loaded machine, far below a hang.
constexpr auto WITHIN_BOUND = 10s;

enum class Pattern {
    // sync_tcp_connect once at start-up, then sync_update every frame, as
    // demos written for a blocking connect do.
    ConnectOnce,
    // The runner's: sync_update every frame, and sync_tcp_connect again
    // whenever it returns -1.
    Runner,
};

// How the editor treats the demo's first attempt.
enum class Editor {
    Idle,  // waiting in its main loop: answers at once
    // Stopped while the first call is made, so that call cannot be answered
    // and returns -1; continued straight after, so it answers well within the
    // library's patience.
    AnswersLate,
    // Stopped for longer than the library waits for an answer: the first
    // attempt is given up (its greeting already sent).
    StoppedPastTheAttempt,
};

struct Case {
    const char* name;
    Pattern pattern;
    Editor editor;
    int runs;
    bool connects;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Stops a process and waits until it stands still, so that nothing it was
// about to do slips in after the signal was sent.
bool stop(int process)
{
    if (kill(process, SIGSTOP) != 0)
        return false;
    const auto deadline = Clock::now() + WITHIN_BOUND;
    while (Clock::now() < deadline) {
        // The state follows the parenthesised command name in /proc/<pid>/stat.
        const std::string stat = readFile("/proc/" + std::to_string(process) + "/stat");
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T')
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class Client {
public:
    Client(Pattern pattern, uint16_t port) : pattern(pattern), port(port) { sync_get_track(device, "fade"); }
    ~Client() { sync_destroy_device(device); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool startUp() { return sync_tcp_connect(device, HOST, port) == 0; }
    // One frame's link work; true when connected at its end.
    bool frame()
    {
        if (sync_update(device, 0, nullptr, nullptr) == 0)
            return true;
        if (pattern == Pattern::Runner)
            return sync_tcp_connect(device, HOST, port) == 0;
        return false;
    }
    bool attemptUnderWay() const { return device->attempt.host != nullptr; }
    bool connected() const { return device->socket_fd != -1; }

private:
    Pattern pattern;
    uint16_t port;
    sync_device* device = sync_create_device("sync");
};

class LibraryClient : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // tmux wakes a pane's own process when it stops, so the editor runs
        // below a shell there, and the test stops the editor alone.
        editor = std::make_unique<TmuxEditor>(dir.path(), "--port 0; true");
        port = editor->port();  // the editor runs once its status shows
        ASSERT_NE(port, 0) << editor->screen();
        const int pane = editor->processId();
        editorProcess = std::atoi(
            readFile("/proc/" + std::to_string(pane) + "/task/" + std::to_string(pane) + "/children").c_str());
        ASSERT_GT(editorProcess, 0) << "no editor below the pane's shell";
        waiting = "waiting for a demo on 127.0.0.1:" + std::to_string(port);
    }

    bool shows(const std::string& text) { return editor->waitForScreen(text, WITHIN_BOUND); }

    TempDir dir;
    std::unique_ptr<TmuxEditor> editor;
    int editorProcess = 0;
    uint16_t port = 0;
    std::string waiting;
};

TEST_P(LibraryClient, ConnectsWheneverTheEditorAnswersAndTheEditorShowsTheDemosSide)
{
    const Case& c = GetParam();
    for (int run = 0; run < c.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + " of " + std::to_string(c.runs));
        std::optional<Client> client(std::in_place, c.pattern, port);
        const bool stopped = c.editor != Editor::Idle;
        if (stopped) {
            ASSERT_TRUE(stop(editorProcess));
        }
        const bool connectedAtOnce = client->startUp();
        if (stopped) {
            EXPECT_FALSE(connectedAtOnce) << "a stopped editor answered";
        }

        auto deadline = Clock::now() + WITHIN_BOUND;
        if (c.editor == Editor::StoppedPastTheAttempt) {
            // The frames go on while the editor stands still: a demo that
            // connects once sees its attempt given up; a runner starts more.
            const auto stoppedUntil = Clock::now() + 1s;
            while (Clock::now() < stoppedUntil
                   || (c.pattern == Pattern::ConnectOnce && client->attemptUnderWay() && Clock::now() < deadline)) {
                std::this_thread::sleep_for(FRAME);
                client->frame();
            }
            ASSERT_FALSE(client->attemptUnderWay() && c.pattern == Pattern::ConnectOnce)
                << "the first attempt was never carried on to its end";
            EXPECT_FALSE(client->connected());
        }
        if (stopped) {
            ASSERT_EQ(kill(editorProcess, SIGCONT), 0);
        }

        bool connected = connectedAtOnce;
        deadline = Clock::now() + WITHIN_BOUND;
        while (!connected && Clock::now() < deadline && (c.connects || client->attemptUnderWay())) {
            std::this_thread::sleep_for(FRAME);
            connected = client->frame();
        }
        ASSERT_EQ(connected, c.connects);
        if (c.connects) {
            ASSERT_TRUE(shows("demo connected")) << editor->screen();
        } else {
            // The demo closed the attempt it gave up: the editor took its
            // greeting but never counted it as connected.
            ASSERT_TRUE(shows("demo left before greeting")) << editor->screen();
            EXPECT_NE(editor->screen().find(waiting), std::string::npos) << editor->screen();
            for (int frame = 0; frame < 5; ++frame)
                EXPECT_FALSE(client->frame()) << "a given-up attempt came back";
        }

        client.reset();  // the demo quits
        ASSERT_TRUE(shows(waiting)) << editor->screen();
        if (!c.connects) {
            // The seat is free for the next demo, and the line saying the last
            // one left gives way, so the next run's cannot be taken for it.
            Client next(Pattern::ConnectOnce, port);
            bool nextConnected = next.startUp();
            for (deadline = Clock::now() + WITHIN_BOUND; !nextConnected && Clock::now() < deadline;) {
                std::this_thread::sleep_for(FRAME);
                nextConnected = next.frame();
            }
            ASSERT_TRUE(nextConnected);
            ASSERT_TRUE(shows("demo connected")) << editor->screen();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LibraryClient,
    ::testing::Values(Case{"ConnectOnceToAnIdleEditor", Pattern::ConnectOnce, Editor::Idle, 50, true},
                      Case{"RunnerToAnIdleEditor", Pattern::Runner, Editor::Idle, 50, true},
                      Case{"ConnectOnceToAnEditorAnsweringLate", Pattern::ConnectOnce, Editor::AnswersLate, 30, true},
                      Case{"RunnerToAnEditorAnsweringLate", Pattern::Runner, Editor::AnswersLate, 30, true},
                      Case{"ConnectOnceGivesUpOnAStoppedEditor", Pattern::ConnectOnce, Editor::StoppedPastTheAttempt, 3,
                           false},
                      Case{"RunnerOutlastsAStoppedEditor", Pattern::Runner, Editor::StoppedPastTheAttempt, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
