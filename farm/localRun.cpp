/*
 * Runs a job's segments as child processes, a bounded number at a time, from a single-threaded
 * loop. Each pass fills free slots, passes on a SIGTERM, then either reaps one ended child or
 * redraws the progress line and pauses briefly. Children report back in two ways only: their exit
 * status, and the progress records they write in the job folder. The signal handler just stores
 * the signal's number, which the loop and the final result read.
 */
#include "localRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "farmOptions.h"
#include "progressLine.h"
#include "report.h"
#include "segmentProgress.h"

extern char** environ;

namespace {
// Zero means no stop was asked for. The handler may interrupt any instruction, so it only writes
// this one type that C++ lets it write safely.
volatile std::sig_atomic_t STOP_SIGNAL = 0;

void rememberStop(int signal)
{
    STOP_SIGNAL = signal;
}

struct Running {
    int segment;
    std::chrono::steady_clock::time_point start;
};

// Starts `program segment JOBDIR K` with its output in the segment's log.
Result<pid_t> startSegment(const JobFolder& folder, const JobSettings& settings, int segment)
{
    const std::string log = folder.segmentLog(segment);
    // Kept in a named string because argv holds a pointer into it until the spawn has returned.
    const std::string index = std::to_string(segment);
    const char* argv[] = {settings.program.c_str(), "segment", folder.path().c_str(), index.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps the log of an earlier attempt. This must come before the dup2 below, which
    // copies the descriptor opened here to standard error.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // The error number is the return value, not errno. The program is taken as a path, without a
    // search of PATH.
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return failed("cannot start segment " + index + " (" + settings.program + "): " + std::strerror(result));
    return pid;
}

// How often the progress line is drawn again from the segments' records.
constexpr int PROGRESS_PERIOD_MS = 250;

// A segment ends where the next begins, so the last one asks for the first frame of index
// settings.segments.
std::int64_t framesOf(const JobSettings& settings, int segment)
{
    return JobFolder::firstFrame(settings, segment + 1) - JobFolder::firstFrame(settings, segment);
}

// The whole render: the segments not to draw now were done before, those
// that ended well are done, and a running one counts from its record once
// its own process wrote it (the one there may be an earlier attempt's).
RenderFigures figuresOf(const JobFolder& folder, const JobSettings& settings, const std::vector<int>& toDraw,
                        const std::set<int>& ended, const std::map<pid_t, int>& running)
{
    // Running segments stay in this set, as do failed ones: a child without a record of its own
    // yet thus counts as waiting, not as done.
    std::set<int> waiting(toDraw.begin(), toDraw.end());
    for (int k : ended)
        waiting.erase(k);
    std::map<int, pid_t> drawing;
    for (const auto& [pid, segment] : running)
        drawing[segment] = pid;
    RenderFigures figures;
    for (int k = 0; k < settings.segments; ++k) {
        const auto found = drawing.find(k);
        const std::optional<SegmentProgress> progress
            = found != drawing.end() ? readProgress(folder.progressFile(k)) : std::nullopt;
        // A record exists only if the segment was found in drawing, so found can be dereferenced
        // here.
        if (progress && progress->pid == found->second)
            figures.addDrawing(framesOf(settings, k), *progress);
        else if (waiting.count(k))
            figures.addWaiting(framesOf(settings, k));
        else
            figures.addDone(framesOf(settings, k));
    }
    return figures;
}

// Without WUNTRACED, waitpid reports only children that exited or were killed, so these two cases
// are enough.
std::string endedText(int status)
{
    if (WIFEXITED(status))
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    return std::string("was killed by ") + strsignal(WTERMSIG(status));
}
}

CaptureResult<> runSegmentsHere(const JobFolder& folder, const JobSettings& settings, const std::vector<int>& segments,
                                int jobs)
{
    // No SA_RESTART and an empty mask; the old handlers are kept to be put back before returning.
    struct sigaction action = {};
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    action.sa_handler = rememberStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    std::map<pid_t, Running> running;
    std::string failure;
    std::size_t next = 0;
    int finished = 0;
    bool passedOn = false;
    const int total = static_cast<int>(segments.size());
    ProgressLine progress(settings.frames, isatty(STDERR_FILENO) != 0);
    std::set<int> endedWell;
    std::int64_t toDraw = 0;
    for (int k : segments)
        toDraw += framesOf(settings, k);
    auto showProgress = [&] {
        std::map<pid_t, int> drawing;
        for (const auto& [pid, task] : running)
            drawing[pid] = task.segment;
        const RenderFigures figures = figuresOf(folder, settings, segments, endedWell, drawing);
        // Once all are drawn none draws now: the last line gives the run's own rate.
        const double seconds = progress.elapsed();
        // Example: 600 frames to draw, finished after 20 s, give 30 frames a second. Frames done
        // before this run are not in toDraw, so a resume does not inflate the rate.
        const double rate = running.empty() && seconds > 0.0 ? static_cast<double>(toDraw) / seconds : figures.rate;
        progress.update(figures.done, rate,
                        "segments " + std::to_string(figures.segmentsDone) + "/" + std::to_string(figures.segments)
                            + " done, " + std::to_string(running.size()) + " running");
    };
    while (next < segments.size() || !running.empty()) {
        while (failure.empty() && !STOP_SIGNAL && next < segments.size() && static_cast<int>(running.size()) < jobs) {
            const int segment = segments[next++];
            const Result<pid_t> started = startSegment(folder, settings, segment);
            if (started)
                running[*started] = {segment, std::chrono::steady_clock::now()};
            else
                failure = started.error().reason;
        }
        // Nothing runs and nothing more may start, after a failure or a stop: waiting now would
        // only give an error for having no children.
        if (running.empty())
            break;
        // Sent once. The latest signal is the one stored, so a SIGTERM that follows a Ctrl-C is
        // still passed on.
        if (STOP_SIGNAL == SIGTERM && !passedOn) {
            for (const auto& [pid, task] : running)
                kill(pid, SIGTERM);
            passedOn = true;
        }
        int status = 0;
        // WNOHANG keeps the loop free to redraw; at most one child is reaped each pass, and its
        // slot is refilled on the next.
        const pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended < 0 && errno != EINTR) {
            failure = std::string("cannot wait for the segments: ") + std::strerror(errno);
            break;
        }
        if (ended <= 0) {
            // The segments tell their progress only through their records,
            // so they are read again while none has ended; a signal cuts
            // the pause short.
            showProgress();
            // With no descriptors, poll is just a sleep that a caught signal ends early.
            poll(nullptr, 0, PROGRESS_PERIOD_MS);
            continue;
        }
        const auto found = running.find(ended);
        // A child of this process that was not started by this loop.
        if (found == running.end())
            continue;
        const Running task = found->second;
        running.erase(found);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - task.start).count();
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Failures count too: if one of four segments failed first, the next success prints "(2 of
        // 4)".
        ++finished;
        if (ok) {
            endedWell.insert(task.segment);
            char line[128];
            std::snprintf(line, sizeof line, "segment %d done in %.1f s (%d of %d)", task.segment, seconds, finished,
                          total);
            report(Severity::progress, FARM_PROGRAM, line);
        } else if (failure.empty()) {
            // Only the first failure is kept; it also stops the filling loop, while the outer loop
            // goes on until the running children end.
            failure = "segment " + std::to_string(task.segment) + " " + endedText(status) + ": see "
                + folder.segmentLog(task.segment);
        }
    }
    if (failure.empty() && !STOP_SIGNAL)
        showProgress();
    progress.end();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // Checked before failure, since children ended by the same stop may have set that as well.
    if (STOP_SIGNAL)
        return captureFailed(STATUS_INTERRUPTED, "interrupted: the segments done are kept");
    if (!failure.empty())
        return captureFailed(STATUS_FAILED, failure);
    return {};
}
