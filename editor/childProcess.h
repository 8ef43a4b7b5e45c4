#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "outputLog.h"

// The demo the editor runs beside itself (kelvane-edit --run CMD ARGS...):
// started in the editor's folder, its standard output and standard error
// read into an OutputLog, restarted on demand, and ended with the editor.
//
// The child leads a process group of its own, so ending it reaches whatever
// it started too: SIGTERM to the group, SIGKILL after STOP_GRACE. Its
// standard input is /dev/null (the terminal belongs to the editor), and it
// gets SIGTERM if the editor itself dies without ending it. Everything runs
// on the editor's one thread; nothing here waits, except stop().
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds STOP_GRACE{2000};

    explicit ChildProcess(std::vector<std::string> command);
    // Ends the child as stop() does.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the command; a command that cannot be run ends at once with
    // status 127 and says why in the log.
    void start();
    // Ends the running child (without waiting for it) and starts the command
    // again once the child and its group are gone; starts it when none runs.
    void restart();
    // Ends the child and its group and waits for it: SIGTERM, SIGKILL after STOP_GRACE.
    void stop();

    void addPollFds(std::vector<pollfd>& fds) const;
    // Reads what the child wrote (a bounded amount per call, so a flood
    // cannot stall the editor), notices its end, and moves a restart on.
    void service(Clock::time_point now = Clock::now());

    bool running() const { return pid > 0; }
    // "running (pid N)", "stopping", "exited with status N", "killed by signal N".
    std::string state() const;
    const std::string& commandLine() const { return shown; }
    OutputLog& output() { return log; }
    const OutputLog& output() const { return log; }

private:
    static constexpr size_t READ_BUDGET = 256 * 1024;

    void readOutput(int& fd, OutputLog::Stream stream);
    void closePipes();
    // Collects the child's status if it has ended; true once it has.
    bool reap(bool wait);
    bool groupGone() const;
    void signalGroup(int signal) const;

    std::vector<std::string> command;
    std::string shown;
    OutputLog log;
    pid_t pid = -1;
    pid_t group = -1;  // kept after the leader is reaped, until its group is gone
    int outFd = -1;
    int errFd = -1;
    std::optional<Clock::time_point> killAt;  // while stopping: when SIGTERM turns into SIGKILL
    bool restartPending = false;
    // SIGKILL has gone to the group: what is left are zombies waiting for
    // their new parent to collect them, which may take a while.
    bool groupKilled = false;
    std::string lastEnd;  // how the last child ended
};
