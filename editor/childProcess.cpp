#include "childProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {
std::string describeEnd(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "ended";
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(char* const* argv, int outWrite, int errWrite, pid_t editor)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != editor)
        _exit(127);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0)
        dup2(devNull, STDIN_FILENO);
    dup2(outWrite, STDOUT_FILENO);
    dup2(errWrite, STDERR_FILENO);
    close_range(3, ~0U, 0);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    const char* reason = strerror(errno);
    const char* parts[] = {"kelvane-edit: cannot run ", argv[0], ": ", reason, "\n"};
    for (const char* part : parts)
        if (write(STDERR_FILENO, part, strlen(part)) < 0)
            break;
    _exit(127);
}
}

ChildProcess::ChildProcess(std::vector<std::string> command) : command(std::move(command))
{
    for (const std::string& word : this->command)
        shown += (shown.empty() ? "" : " ") + word;
}

ChildProcess::~ChildProcess()
{
    stop();
    closePipes();
}

void ChildProcess::start()
{
    if (running() || command.empty())
        return;
    closePipes();
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return log.note(std::string("[cannot start: ") + strerror(errno) + "]");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return log.note(std::string("[cannot start: ") + strerror(errno) + "]");
    }
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t editor = getpid();
    pid_t child = fork();
    if (child == 0)
        execChild(argv.data(), outPipe[1], errPipe[1], editor);
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return log.note(std::string("[cannot start: ") + strerror(errno) + "]");
    }
    // Set here too, so the group exists before any signal is sent to it.
    setpgid(child, child);
    pid = group = child;
    outFd = outPipe[0];
    errFd = errPipe[0];
    fcntl(outFd, F_SETFL, O_NONBLOCK);
    fcntl(errFd, F_SETFL, O_NONBLOCK);
    log.note("[started " + shown + " (pid " + std::to_string(pid) + ")]");
}

void ChildProcess::restart()
{
    if (!running() && groupGone()) {
        group = -1;
        start();
        return;
    }
    restartPending = true;
    if (!killAt) {
        signalGroup(SIGTERM);
        killAt = Clock::now() + STOP_GRACE;
        log.note("[restarting: stopping " + shown + "]");
    }
}

void ChildProcess::stop()
{
    restartPending = false;
    if (!running() && groupGone())
        return;
    signalGroup(SIGTERM);
    auto deadline = Clock::now() + STOP_GRACE;
    while (Clock::now() < deadline) {
        reap(false);
        if (!running() && groupGone())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    signalGroup(SIGKILL);
    reap(true);
}

void ChildProcess::signalGroup(int signal) const
{
    if (group > 0)
        kill(-group, signal);
}

bool ChildProcess::groupGone() const
{
    return group <= 0 || (kill(-group, 0) != 0 && errno == ESRCH);
}

bool ChildProcess::reap(bool wait)
{
    if (pid <= 0)
        return true;
    int status = 0;
    pid_t got = waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR))
        return false;
    lastEnd = got == pid ? describeEnd(status) : "ended";
    pid = -1;
    // What it wrote before it ended is still in the pipes.
    readOutput(outFd, OutputLog::Stream::Out);
    readOutput(errFd, OutputLog::Stream::Err);
    log.flush();
    log.note("[" + shown + " " + lastEnd + "]");
    return true;
}

void ChildProcess::addPollFds(std::vector<pollfd>& fds) const
{
    for (int fd : {outFd, errFd}) {
        if (fd >= 0)
            fds.push_back({fd, POLLIN, 0});
    }
}

void ChildProcess::readOutput(int& fd, OutputLog::Stream stream)
{
    if (fd < 0)
        return;
    char buffer[16384];
    for (size_t total = 0; total < READ_BUDGET;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            log.append(stream, buffer, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN) {
            // Everyone who held the pipe's other end is gone.
            close(fd);
            fd = -1;
        }
        return;
    }
}

void ChildProcess::closePipes()
{
    for (int* fd : {&outFd, &errFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void ChildProcess::service(Clock::time_point now)
{
    readOutput(outFd, OutputLog::Stream::Out);
    readOutput(errFd, OutputLog::Stream::Err);
    reap(false);
    // Forget a group once it is empty, so its number is never signalled after
    // the system may have handed it to someone else.
    if (!running() && group > 0 && !killAt && groupGone())
        group = -1;
    if (!killAt)
        return;
    if (!running() && (groupGone() || groupKilled)) {
        killAt.reset();
        group = -1;
        groupKilled = false;
        if (restartPending) {
            restartPending = false;
            start();
        }
    } else if (now >= *killAt && !groupKilled) {
        signalGroup(SIGKILL);
        groupKilled = true;
    }
}

std::string ChildProcess::state() const
{
    if (killAt)
        return "stopping";
    if (running())
        return "running (pid " + std::to_string(pid) + ")";
    return lastEnd.empty() ? "not started" : lastEnd;
}
