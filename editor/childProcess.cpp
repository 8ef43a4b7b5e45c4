#include "childProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {
// How long stop() waits for what SIGKILL has hit to be gone.
constexpr std::chrono::milliseconds KILL_WAIT{2000};

// Every running process below `ancestor`, from the process table, but for
// the `leftOut` processes and all below them. Zombies are left out: they
// have ended, and the editor collects them once they are its own.
std::vector<pid_t> runningDescendants(pid_t ancestor, const std::set<pid_t>& leftOut)
{
    std::unordered_multimap<pid_t, pid_t> children;
    std::unordered_set<pid_t> zombies;
    DIR* proc = opendir("/proc");
    if (!proc)
        return {};
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long id = std::strtol(entry->d_name, &end, 10);
        if (id <= 0 || *end != '\0')
            continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(file, stat);
        // "pid (name) state ppid ...": the name may hold anything, ")" included.
        size_t afterName = stat.rfind(')');
        char state = 0;
        long parent = 0;
        if (afterName == std::string::npos
            || std::sscanf(stat.c_str() + afterName + 1, " %c %ld", &state, &parent) != 2)
            continue;  // gone meanwhile
        children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(id));
        if (state == 'Z')
            zombies.insert(static_cast<pid_t>(id));
    }
    closedir(proc);
    std::vector<pid_t> running;
    std::vector<pid_t> next{ancestor};
    while (!next.empty()) {
        pid_t parent = next.back();
        next.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (leftOut.count(it->second))
                continue;
            next.push_back(it->second);
            if (!zombies.count(it->second))
                running.push_back(it->second);
        }
    }
    return running;
}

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
    // Out of the editor's group, so what the terminal sends its foreground
    // group (a hangup) reaches the editor alone, which ends the demo in order.
    setpgid(0, 0);
    // An editor killed outright cannot end its demo; the kernel does, and
    // surely: the demo may ignore anything gentler.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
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

ChildProcess::ChildProcess(std::vector<std::string> command, OwnChildren& others)
    : command(std::move(command)), others(others)
{
    for (const std::string& word : this->command)
        shown += (shown.empty() ? "" : " ") + word;
    // Without it a process that leaves its parent (a daemon, a double fork)
    // would go to init, out of the editor's reach.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        log.note(std::string("[cannot keep what the demo starts below the editor: ") + strerror(errno) + "]");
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
    // Set here too, whichever of the two runs first.
    setpgid(child, child);
    pid = child;
    outFd = outPipe[0];
    errFd = errPipe[0];
    fcntl(outFd, F_SETFL, O_NONBLOCK);
    fcntl(errFd, F_SETFL, O_NONBLOCK);
    log.note("[started " + shown + " (pid " + std::to_string(pid) + ")]");
}

void ChildProcess::restart()
{
    collect();
    if (!anyLeft()) {
        start();
        return;
    }
    restartPending = true;
    if (!killAt) {
        signalAll(SIGTERM);
        killAt = Clock::now() + STOP_GRACE;
        log.note("[restarting: stopping " + shown + "]");
    }
}

void ChildProcess::stop()
{
    restartPending = false;
    collect();
    if (!anyLeft())
        return;
    signalAll(SIGTERM);
    for (auto deadline = Clock::now() + STOP_GRACE; Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        collect();
        if (!anyLeft())
            return;
    }
    // Again on every pass: whatever forks meanwhile is below the editor too.
    for (auto deadline = Clock::now() + KILL_WAIT; Clock::now() < deadline;) {
        signalAll(SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        collect();
        if (!anyLeft())
            return;
    }
}

void ChildProcess::signalAll(int signal) const
{
    for (pid_t process : runningDescendants(getpid(), others.all()))
        kill(process, signal);
}

bool ChildProcess::anyLeft() const
{
    return running() || !runningDescendants(getpid(), others.all()).empty();
}

void ChildProcess::collect()
{
    for (;;) {
        int status = 0;
        pid_t got = waitpid(-1, &status, WNOHANG);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // none has ended, or no child is left
        if (got == pid)
            noteEnd(status);
        else if (others.has(got))
            others.ended(got, status);
    }
}

void ChildProcess::noteEnd(int status)
{
    lastEnd = describeEnd(status);
    pid = -1;
    // What it wrote before it ended is still in the pipes.
    readOutput(outFd, OutputLog::Stream::Out);
    readOutput(errFd, OutputLog::Stream::Err);
    log.flush();
    log.note("[" + shown + " " + lastEnd + "]");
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
    collect();
    if (!killAt)
        return;
    if (!anyLeft()) {
        killAt.reset();
        if (restartPending) {
            restartPending = false;
            start();
        }
    } else if (now >= *killAt) {
        // Again on every call: whatever forks meanwhile is below the editor too.
        signalAll(SIGKILL);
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
