/*
 * Renders a range of rows to a video by running the capture program as a child, one at a time,
 * while the editor's loop goes on. start() spawns it with its standard error on a pipe; service(),
 * called on each turn of the loop, reads that pipe, kills a cancelled child that outlives its
 * grace, and hands the collected end to finish(). The video is written under a partial name and
 * takes its final one only after an uncancelled exit with status 0.
 */
#include "previewRender.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "report.h"
#include "ownChildren.h"
#include "resourceRoot.h"

extern char** environ;

namespace {
constexpr const char* CAPTURE_NAME = "kelvane-capture";
constexpr std::string_view PROGRESS_START = "frame ";
constexpr std::string_view COMPLAINT_START = "kelvane-capture: ";

std::string describeEnd(int status)
{
    if (WIFEXITED(status))
        return "it exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("it was killed by signal ") + strsignal(WTERMSIG(status));
    return "it ended";
}
}

PreviewRender::PreviewRender(std::string capture, OwnChildren& children)
    : capture(std::move(capture)), children(children)
{
}

PreviewRender::~PreviewRender()
{
    if (!running())
        return;
    kill(pid, SIGTERM);
    std::optional<int> status;
    // Without its wait argument end() returns nothing while the child still runs, so this polls
    // every 10 ms until STOP_GRACE is over. SIGKILL cannot be caught or ignored, which is why the
    // blocking end() after it can be relied on to return.
    for (auto deadline = Clock::now() + STOP_GRACE; !status && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = children.end(pid);
    }
    if (!status) {
        kill(pid, SIGKILL);
        children.end(pid, true);
    }
    removePartial();
    if (errFd >= 0)
        close(errFd);
}

std::string PreviewRender::findCapture()
{
    if (const Result<std::string> self = ownExecutable()) {
        const std::filesystem::path beside = std::filesystem::path(*self).parent_path() / CAPTURE_NAME;
        if (access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    // A bare name without a slash makes posix_spawnp() search the PATH.
    return CAPTURE_NAME;
}

std::string PreviewRender::fileName(int32_t fromRow, int32_t toRow)
{
    return "preview_" + std::to_string(fromRow) + "-" + std::to_string(toRow) + ".mp4";
}

Result<> PreviewRender::start(int32_t fromRow, int32_t toRow)
{
    if (running())
        return failed("a preview is rendering already");
    from = fromRow;
    to = toRow;
    target = fileName(from, to);
    // Drops the four characters of ".mp4" and puts the longer ending on: rows 0 to 64 give
    // preview_0-64.mp4 and preview_0-64.part.mp4.
    partial = target.substr(0, target.size() - 4) + ".part.mp4";
    int errPipe[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on standard
    // error lacks the flag, so it alone survives the exec.
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return failed(std::string("cannot start the preview: ") + std::strerror(errno));
    std::vector<std::string> words = {
        capture, "--size",           SIZE,   "--fps", std::to_string(FRAMES_PER_SECOND), "--from", std::to_string(from),
        "--to",  std::to_string(to), partial};
    // These pointers reach into the strings of words, which must stay unchanged until the spawn
    // has returned.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The terminal is the editor's: the capture reads nothing, its standard
    // output (shader notes) is dropped, and its standard error comes here.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, errPipe[1], STDERR_FILENO);
    // Its own process group, default signal handling and no blocked signal,
    // whatever the editor set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t child = -1;
    const int spawnError = posix_spawnp(&child, capture.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    // While the editor held its own copy of the write end, the pipe would never report end of
    // file, even with the child gone.
    close(errPipe[1]);
    if (spawnError != 0) {
        close(errPipe[0]);
        return failed("cannot run " + capture + " for the preview: " + std::strerror(spawnError)
                      + (spawnError == ENOENT ? " (neither beside kelvane-edit nor on the PATH)" : ""));
    }
    pid = child;
    children.add(pid);
    errFd = errPipe[0];
    // readErrors() reads until the pipe is empty; on a blocking descriptor that last read would
    // stall the editor.
    fcntl(errFd, F_SETFL, O_NONBLOCK);
    pending.clear();
    lastProgress.clear();
    lastComplaint.clear();
    cancelled = false;
    started = Clock::now();
    report(Severity::notice, "",
           "rendering rows " + std::to_string(from) + " to " + std::to_string(to) + " into " + target + "; V cancels");
    return {};
}

void PreviewRender::cancel()
{
    if (!running() || cancelled)
        return;
    kill(pid, SIGTERM);
    cancelled = true;
    // service() sends SIGKILL once this time has passed without the child's end being collected.
    killAt = Clock::now() + STOP_GRACE;
    report(Severity::notice, "", "cancelling the preview");
}

std::string PreviewRender::progress(Clock::time_point now) const
{
    if (!running())
        return {};
    std::string text = "preview " + std::to_string(from) + "-" + std::to_string(to) + ": ";
    if (cancelled)
        return text + "cancelling";
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
    return text + (lastProgress.empty() ? "starting" : lastProgress) + ", " + std::to_string(seconds) + " s";
}

void PreviewRender::addPollFds(std::vector<pollfd>& fds) const
{
    if (errFd >= 0)
        fds.push_back({errFd, POLLIN, 0});
}

void PreviewRender::service(Clock::time_point now)
{
    if (!running())
        return;
    readErrors();
    if (cancelled && now >= killAt)
        kill(pid, SIGKILL);
    if (std::optional<int> status = children.end(pid))
        finish(*status);
}

void PreviewRender::readErrors()
{
    if (errFd < 0)
        return;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero means every writer has closed its end; EAGAIN only means nothing is waiting
            // now, so the pipe stays open. After a close, -1 keeps addPollFds() from offering the
            // dead descriptor, whose hangup would wake poll() at once on every turn.
            if (n == 0 || errno != EAGAIN) {
                close(errFd);
                errFd = -1;
            }
            return;
        }
        // On a terminal the capture rewrites one line with \r; here it writes
        // plain lines, but either way a line ends at \r or \n.
        for (ssize_t i = 0; i < n; ++i) {
            char c = buffer[i];
            if (c == '\n' || c == '\r') {
                takeLine(std::move(pending));
                // A moved-from string has unspecified contents, so it is emptied before the next
                // line. Characters past LONGEST_LINE are dropped until the line ends, which bounds
                // the memory an endless line can take.
                pending.clear();
            } else if (pending.size() < LONGEST_LINE) {
                pending.push_back(c);
            }
        }
    }
}

void PreviewRender::takeLine(std::string line)
{
    if (line.starts_with(PROGRESS_START)) {
        // "frame 15/60  3.0 fps  elapsed 0:05  left 0:15": the frames are what the status line shows.
        size_t end = line.find(' ', PROGRESS_START.size());
        // In "frame 15/60  3.0 fps" the search starts at index 6 and finds the space at 11,
        // leaving "frame 15/60". Without a further space, end is npos and the whole line is kept.
        lastProgress = line.substr(0, end);
    } else if (line.starts_with(COMPLAINT_START)) {
        lastComplaint = line.substr(COMPLAINT_START.size());
    }
}

void PreviewRender::finish(int status)
{
    // The child may have written its complaint after the last read and before it ended, so the
    // pipe is emptied once more, and a last line without a line end is taken too.
    readErrors();
    if (!pending.empty())
        takeLine(std::move(pending));
    pending.clear();
    if (errFd >= 0)
        close(errFd);
    errFd = -1;
    bool succeeded = !cancelled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Tested before success, so a child that still exits with status 0 after a cancel has its file
    // removed as well.
    if (cancelled) {
        removePartial();
        report(Severity::notice, "", "preview cancelled");
    } else if (!succeeded) {
        removePartial();
        report(Severity::error, "", "preview failed: " + (lastComplaint.empty() ? describeEnd(status) : lastComplaint));
    } else if (std::rename(partial.c_str(), target.c_str()) != 0) {
        // The partial file is left where it is, since it holds the finished render.
        report(Severity::warning, "", "preview rendered, but cannot name it " + target + ": " + std::strerror(errno));
    } else {
        report(Severity::notice, "", "preview written: " + target);
    }
    pid = -1;
}

void PreviewRender::removePartial() const
{
    std::remove(partial.c_str());
}
