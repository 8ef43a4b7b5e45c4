#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "outputLog.h"
#include "ownChildren.h"

// The demo the editor runs beside itself (kelvane-edit --run CMD ARGS...):
// started in the editor's folder, its standard output and standard error
// read into an OutputLog, restarted on demand, and ended with the editor.
//
// The editor is a child subreaper while it runs one, so whatever the child
// starts stays below the editor, in any process group or session, even once
// its own parent has gone: ending the child ends every one of them, found in
// the process table, SIGTERM first and SIGKILL after STOP_GRACE. Being their
// subreaper, the editor collects every child that ends (it starts no other).
// The child's standard input is /dev/null (the terminal belongs to the
// editor), and it gets SIGKILL if the editor itself dies without ending it.
// Everything runs on the editor's one thread; nothing here waits, except stop().
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds STOP_GRACE{2000};

    // `others` are the editor's children that are not the demo's.
    ChildProcess(std::vector<std::string> command, OwnChildren& others);
    // Ends the child as stop() does.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the command; a command that cannot be run ends at once with
    // status 127 and says why in the log.
    void start();
    // Ends the running child (without waiting for it) and starts the command
    // again once the child and all it started are gone; starts it when none runs.
    void restart();
    // Ends the child and everything it started and waits for them: SIGTERM,
    // SIGKILL after STOP_GRACE.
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
    // Collects every child of the editor that has ended: the demo, and what
    // it left behind that the editor adopted.
    void collect();
    void noteEnd(int status);
    // Whether anything the child started, or the child itself, still runs.
    bool anyLeft() const;
    void signalAll(int signal) const;

    std::vector<std::string> command;
    OwnChildren& others;
    std::string shown;
    OutputLog log;
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::optional<Clock::time_point> killAt;  // while stopping: when SIGTERM turns into SIGKILL
    bool restartPending = false;
    std::string lastEnd;  // how the last child ended
};
