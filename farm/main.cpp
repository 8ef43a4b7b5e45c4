// kelvane-farm: one capture spread over many processes or a Slurm cluster,
// joined into the file kelvane-capture would have written. Every task is a
// command of this program (`segment JOBDIR K`, `join JOBDIR`), so running
// the job here and submitting it to Slurm differ only in what starts them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "captureSession.h"
#include "farmOptions.h"
#include "ffmpegLog.h"
#include "jobFolder.h"
#include "jobStatus.h"
#include "localRun.h"
#include "plainAnswer.h"
#include "processPolicy.h"
#include "progressLine.h"
#include "projectSnapshot.h"
#include "replaceFile.h"
#include "report.h"
#include "resourceRoot.h"
#include "segmentJoin.h"
#include "segmentProgress.h"
#include "slurm.h"
#include "taskMemory.h"
#include "wholeNumber.h"

namespace fs = std::filesystem;

namespace {
// How often --wait asks Slurm; its own scheduler passes are slower still.
constexpr auto POLL_PERIOD = std::chrono::seconds(2);
// How long cancelled tasks may take to end: Slurm signals them, and kills
// them after its KillWait (30 s by default).
constexpr auto CANCEL_BOUND = std::chrono::minutes(10);
// How many changed files the line about them names.
constexpr std::size_t CHANGES_NAMED = 3;

// A line of the farm: how the job goes when status is 0, else what went
// wrong. Returns the status, so a command can end with it.
int say(int status, const std::string& message)
{
    report(status == 0 ? Severity::progress : Severity::error, FARM_PROGRAM, message);
    return status;
}

int say(const CaptureFailure& failure)
{
    return say(failure.status, failureText(failure));
}

// A capture's line: what it wrote, or what stopped it.
int say(const CaptureResult<std::string>& done)
{
    return done ? say(0, *done) : say(done.error());
}

// hardware_concurrency may return 0 when the count is unknown; at least 1 keeps the local run able
// to start something.
int cores()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Works on the text of the path, so the file need not exist yet: from /work, "a/../b" becomes
// /work/b. A failure to find the current directory gives an empty string, not an exception.
std::string absolute(const std::string& path)
{
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal().string();
}

// A segment ends where the next one starts, so for the last segment this asks for the first frame
// of a segment one past the end.
std::int64_t framesOf(const JobSettings& settings, int segment)
{
    return JobFolder::firstFrame(settings, segment + 1) - JobFolder::firstFrame(settings, segment);
}

// Everything checked before a segment is drawn or a task reaches the queue,
// in the project's folder, the working one: the options against the music
// (status 2), the shaders built once here (status 1 with their log).
int prepareJob(const FarmOptions& options, Launcher launcher, const std::string& resRoot, CaptureSession& session,
               JobSettings& settings)
{
    CaptureOptions capture = options.capture;
    // Any path fits in job.toml, but the tasks build their shaders from the
    // job's copy of the demo, and a shader's file marker ends at a line break.
    const std::string jobDir = options.jobDir.empty() ? JobFolder::defaultFor(capture.output) : options.jobDir;
    if (jobDir.find('\n') != std::string::npos) {
        std::string shown;  // on the one line of the refusal
        for (char c : jobDir)
            shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        return say(STATUS_BAD_INPUT,
                   "the job folder " + shown
                       + " has a line break, which the shaders of its copy of the demo cannot be built from; give "
                         "--job-dir another");
    }
    capture.output = absolute(capture.output);
    if (const CaptureResult<> prepared = session.prepare(capture, resRoot); !prepared)
        return say(prepared.error());
    const std::int64_t frames = session.range().frames;
    // A count the user did not give is only a default: more processes than
    // frames, or than a job may hold, just make fewer segments.
    const std::int64_t derived = launcher == Launcher::Local
        ? (options.jobs > 0 ? options.jobs : cores())
        : (frames + FarmOptions::SECONDS_PER_SEGMENT * capture.fps - 1)
            / (FarmOptions::SECONDS_PER_SEGMENT * capture.fps);
    const int segments = options.segments.value_or(
        static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>({derived, frames, MOST_SEGMENTS}))));
    if (segments > frames)
        return say(STATUS_BAD_INPUT,
                   "--segments " + std::to_string(segments) + " is more than the " + std::to_string(frames)
                       + " frames of the range");
    if (segments > MOST_SEGMENTS)
        return say(STATUS_BAD_INPUT,
                   "--segments " + std::to_string(segments) + " is more than the " + std::to_string(MOST_SEGMENTS)
                       + " segments a job may have");
    const std::string here = absolute(".");
    if (const CaptureResult<> shaders = session.checkShaders(); !shaders)
        return say(shaders.error());

    settings.capture = capture;
    settings.folder = here;
    settings.program = ownExecutable().value_or("");
    settings.segments = segments;
    settings.frames = frames;
    settings.musicFrames = static_cast<std::int64_t>(session.music().size() / 2);
    settings.launcher = launcher;
    settings.gpusPerTask = options.gpusPerTask;
    settings.partition = options.partition;
    settings.timeLimit = options.timeLimit;
    settings.memory = options.memory;
    // Before anything is made: a job folder left by a submission that could
    // not reach the queue would refuse the retry.
    if (launcher == Launcher::Slurm)
        if (const Result<> found = checkSlurmCommand("sbatch"); !found)
            return say(STATUS_FAILED, found.error().reason);
    return 0;
}

// The job folder made, with the render's own copy of the demo.
int createJob(const FarmOptions& options, Launcher launcher, const std::string& resRoot, CaptureSession& session,
              JobFolder& folder, JobSettings& settings)
{
    const int prepared = prepareJob(options, launcher, resRoot, session, settings);
    if (prepared != 0)
        return prepared;
    folder
        = JobFolder(absolute(options.jobDir.empty() ? JobFolder::defaultFor(settings.capture.output) : options.jobDir));
    const Result<> created = folder.create(settings, resRoot);
    return created ? 0 : say(STATUS_BAD_INPUT, failureText(created.error()));
}

int readJob(const std::string& path, JobFolder& folder, JobSettings& settings)
{
    folder = JobFolder(absolute(path));
    const Result<JobSettings> read = folder.read();
    if (!read)
        return say(STATUS_BAD_INPUT, failureText(read.error()));
    settings = *read;
    return 0;
}

// The music under the whole range and the segments, into the output.
CaptureResult<std::string> join(const JobFolder& folder, const JobSettings& settings)
{
    // Before the music is decoded: a join short of a segment can only fail,
    // and should say which at once.
    int notWhole = 0;
    if (const Result<> ready = checkSegmentsReady(folder, settings, notWhole); !ready)
        return captureFailed(STATUS_FAILED,
                             "not joined: " + ready.error().reason + " (kelvane-farm resume " + folder.path()
                                 + " draws " + (notWhole > 1 ? "them" : "it") + " again)");
    // The music the segments were drawn under: the render's own copy's.
    if (chdir(folder.projectCopy().c_str()) != 0)
        return captureFailed(STATUS_FAILED, "cannot work in " + folder.projectCopy() + ": " + std::strerror(errno));
    CaptureSession session;
    if (const CaptureResult<> prepared = session.prepare(settings.capture, folder.copyResRoot()); !prepared)
        return failed(prepared.error());
    if (session.range().frames != settings.frames)
        return captureFailed(STATUS_FAILED,
                             "the music or the options changed since the job was made: the range has "
                                 + std::to_string(session.range().frames) + " frames, not "
                                 + std::to_string(settings.frames));
    JoinSettings join;
    join.output = settings.capture.output;
    join.fps = settings.capture.fps;
    for (int k = 0; k < settings.segments; ++k) {
        join.segments.push_back(folder.segmentFile(k));
        join.frames.push_back(framesOf(settings, k));
    }
    if (!settings.capture.noAudio) {
        const std::size_t first = static_cast<std::size_t>(session.range().firstSample) * 2;
        join.audio = std::span<const std::int16_t>(session.music()).subspan(std::min(first, session.music().size()));
    }
    const auto start = std::chrono::steady_clock::now();
    if (const Result<> joined = joinSegments(join); !joined)
        return captureFailed(STATUS_FAILED, joined.error());
    if (const Result<> marked = replaceFile(folder.joinedMark(), settings.capture.output + "\n"); !marked)
        return captureFailed(STATUS_FAILED, marked.error());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[128];
    std::snprintf(text, sizeof text, ": %lld frames in %d segments, joined in %.1f s",
                  static_cast<long long>(settings.frames), settings.segments, seconds);
    return settings.capture.output + text;
}

// sbatch's output option takes a pattern: '%' in a path must be doubled.
std::string logPattern(const std::string& path)
{
    std::string escaped;
    for (char c : path)
        escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return escaped;
}

// What one task reserves when --mem does not say: a capture's measured peak
// at the job's size, in whole mebibytes as sbatch counts them.
std::string taskMemory(const JobSettings& settings)
{
    const double musicSeconds = static_cast<double>(settings.musicFrames) / VideoEncoder::AUDIO_RATE;
    const std::uint64_t bytes = captureTaskPeakBytes(settings.capture.width, settings.capture.height, musicSeconds);
    // Adding one less than a mebibyte before the shift rounds up: 500 MiB and one byte reserve
    // 501M, where plain division would reserve too little.
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + "M";
}

std::vector<std::string> commonSlurmOptions(const JobFolder& folder, const JobSettings& settings)
{
    std::vector<std::string> list{"--chdir=" + folder.projectCopy(), "--open-mode=append"};
    if (!settings.partition.empty())
        list.push_back("--partition=" + settings.partition);
    if (!settings.timeLimit.empty())
        list.push_back("--time=" + settings.timeLimit);
    list.push_back("--mem=" + (settings.memory.empty() ? taskMemory(settings) : settings.memory));
    return list;
}

// Submits the segments listed as one job array (requeued by Slurm when
// their node is lost), then a join that runs only once they and every task
// in `alsoAfter` succeeded, and is cancelled by Slurm when one fails. The
// join waits on the new array as a whole: Slurm drops a task cancelled
// while pending from the array and from a dependency that names it alone,
// which then lets the join run without it, but counts it against the array.
Result<> submitTasks(const JobFolder& folder, JobSettings& settings, const std::vector<int>& segments,
                     const std::vector<std::string>& alsoAfter)
{
    std::vector<std::string> after = alsoAfter;
    if (!segments.empty()) {
        std::string list;
        for (int k : segments)
            list += (list.empty() ? "" : ",") + std::to_string(k);
        BatchJob array{commonSlurmOptions(folder, settings), {settings.program, "segment", folder.path()}};
        array.options.insert(array.options.end(),
                             {"--job-name=kelvane-farm-segment", "--array=" + list, "--requeue",
                              "--output=" + logPattern(folder.path()) + "/logs/segment-%4a.log"});
        // Only the segments draw: the join copies packets and encodes the
        // sound, so it holds no GPU another job could use.
        if (settings.gpusPerTask > 0)
            array.options.push_back("--gres=gpu:" + std::to_string(settings.gpusPerTask));
        const Result<std::string> submitted = submitBatch(folder.taskScript(), array);
        if (!submitted)
            return failed(submitted.error());
        const std::string& id = *submitted;
        if (settings.segmentJobs.empty())
            settings.segmentJobs.assign(static_cast<std::size_t>(settings.segments), "");
        for (int k : segments)
            settings.segmentJobs[static_cast<std::size_t>(k)] = id + "_" + std::to_string(k);
        after.push_back(id);
    }
    std::string dependency = "--dependency=afterok";
    for (const std::string& id : after)
        dependency += ":" + id;
    BatchJob join{commonSlurmOptions(folder, settings), {settings.program, "join", folder.path()}};
    join.options.insert(
        join.options.end(),
        {"--job-name=kelvane-farm-join", "--kill-on-invalid-dep=yes", "--output=" + logPattern(folder.joinLog())});
    if (!after.empty())
        join.options.push_back(dependency);
    const Result<std::string> joinJob = submitBatch(folder.taskScript(), join);
    if (!joinJob)
        return failed(joinJob.error());
    settings.joinJob = *joinJob;
    return folder.write(settings);
}

// Shows the segments' progress until the output is written (0) or a
// segment or the join fails (1).
int waitForJob(const JobFolder& folder, const JobSettings& settings)
{
    std::set<int> verified;
    ProgressLine progress(settings.frames, isatty(STDERR_FILENO) != 0);
    for (;;) {
        const Result<JobStatus> inspected = inspectJob(folder, settings, verified);
        if (!inspected) {
            progress.end();
            return say(STATUS_FAILED, inspected.error().reason);
        }
        const JobStatus& status = *inspected;
        const RenderFigures figures = status.figures(settings);
        std::string note = "segments " + std::to_string(figures.segmentsDone) + "/" + std::to_string(figures.segments)
            + " done, " + std::to_string(status.count(SegmentState::Running)) + " running, "
            + std::to_string(status.count(SegmentState::Pending)) + " pending";
        if (figures.segmentsDone == figures.segments)
            note += ", join " + std::string(joinStateName(status.join));
        progress.update(figures.done, figures.rate, note);
        if (status.join == JoinState::Done) {
            progress.end();
            return say(0, settings.capture.output + " is written");
        }
        const std::vector<int> lost = status.toRedo();
        if (!lost.empty()) {
            progress.end();
            const SegmentStatus& segment = status.segments[static_cast<std::size_t>(lost.front())];
            return say(STATUS_FAILED,
                       "segment " + std::to_string(lost.front()) + " " + segmentStateName(segment.state)
                           + (segment.detail.empty() ? "" : " (" + segment.detail + ")") + ": see "
                           + folder.segmentLog(lost.front()) + "; kelvane-farm resume " + folder.path()
                           + " runs it again");
        }
        if (status.join == JoinState::Failed
            || (status.join == JoinState::NotStarted && status.count(SegmentState::Done) == settings.segments)) {
            progress.end();
            return say(STATUS_FAILED,
                       "the join did not write " + settings.capture.output + ": see " + folder.joinLog());
        }
        std::this_thread::sleep_for(POLL_PERIOD);
    }
}

std::vector<int> everySegment(const JobSettings& settings)
{
    std::vector<int> all(static_cast<std::size_t>(settings.segments));
    for (int k = 0; k < settings.segments; ++k)
        all[static_cast<std::size_t>(k)] = k;
    return all;
}

// Reads the job at path and where each of its segments and its join stand.
int inspectExistingJob(const std::string& path, JobFolder& folder, JobSettings& settings, JobStatus& status)
{
    const int read = readJob(path, folder, settings);
    if (read != 0)
        return read;
    std::set<int> verified;
    const Result<JobStatus> inspected = inspectJob(folder, settings, verified);
    if (!inspected)
        return say(STATUS_FAILED, inspected.error().reason);
    status = *inspected;
    return 0;
}

int runHere(const JobFolder& folder, const JobSettings& settings, const std::vector<int>& segments, int jobs)
{
    const CaptureResult<> ran = runSegmentsHere(folder, settings, segments, jobs);
    if (!ran)
        return say(ran.error().status,
                   failureText(ran.error()) + " (kelvane-farm resume " + folder.path() + " goes on)");
    return say(join(folder, settings));
}

// Every segment of a new job to Slurm, and its join; the ids are printed.
int submitEverySegment(const JobFolder& folder, JobSettings& settings, bool wait)
{
    if (const Result<> submitted = submitTasks(folder, settings, everySegment(settings), {}); !submitted)
        return say(STATUS_FAILED, submitted.error().reason);
    const std::string arrayId = settings.segmentJobs.front().substr(0, settings.segmentJobs.front().find('_'));
    answer("segments: job array " + arrayId + " (" + std::to_string(settings.segments) + " tasks)\njoin: job "
           + settings.joinJob + "\njob folder: " + folder.path());
    return wait ? waitForJob(folder, settings) : 0;
}

// One line on what the author changed in the project's folder since the
// render's copy was made; "" when nothing did.
std::string projectChanges(const JobFolder& folder, const JobSettings& settings, const std::string& resRoot)
{
    const std::string goesOn = "resume goes on with the render's own copy";
    if (chdir(settings.folder.c_str()) != 0)
        return "the project's folder " + settings.folder + " cannot be read (" + std::strerror(errno) + "): " + goesOn;
    const Result<std::vector<std::string>> found = changedFiles(resRoot, folder.projectFiles());
    if (!found)
        return failureText(found.error());
    const std::vector<std::string>& changed = *found;
    if (changed.empty())
        return "";
    std::string names;
    for (std::size_t i = 0; i < changed.size() && i < CHANGES_NAMED; ++i)
        names += (i ? ", " : "") + changed[i];
    if (changed.size() > CHANGES_NAMED)
        names += " and " + std::to_string(changed.size() - CHANGES_NAMED) + " more";
    return "the project changed since this render began (" + names + "): " + goesOn
        + "; resume --fresh renders the project as it is now";
}

// Cancels the tasks of the job still queued or running, and waits until
// Slurm has ended them, so none writes into the folder afterwards.
Result<> cancelActiveTasks(const JobSettings& settings, const JobStatus& status)
{
    std::vector<std::string> active;
    for (int k = 0; k < settings.segments; ++k) {
        const SegmentState state = status.segments[static_cast<std::size_t>(k)].state;
        if (state == SegmentState::Running || state == SegmentState::Pending)
            active.push_back(settings.segmentJobs[static_cast<std::size_t>(k)]);
    }
    if (status.join == JoinState::Running || status.join == JoinState::Pending)
        active.push_back(settings.joinJob);
    if (active.empty())
        return {};
    std::string list;
    for (const std::string& id : active)
        list += " " + id;
    say(0, "cancelling the old render's tasks" + list);
    if (Result<> cancelled = cancelJobs(active); !cancelled)
        return cancelled;
    const auto deadline = std::chrono::steady_clock::now() + CANCEL_BOUND;
    for (;;) {
        const Result<SlurmStates> asked = queryJobs(active);
        if (!asked)
            return failed(asked.error());
        const SlurmStates& states = *asked;
        const bool live = std::any_of(active.begin(), active.end(), [&](const std::string& id) {
            const auto found = states.find(id);
            return found != states.end() && (runningState(found->second) || pendingState(found->second));
        });
        if (!live)
            return {};
        if (std::chrono::steady_clock::now() > deadline)
            return failed("the old render's tasks" + list + " were cancelled but have not ended: see squeue");
        std::this_thread::sleep_for(POLL_PERIOD);
    }
}

// A new render of the job's project as its folder holds it now, with the
// job's options, in place of the old one. The new job is made whole beside
// the old before the two are swapped, so the old one's segments go only
// once the new one exists.
int freshCommand(const FarmOptions& options, const std::string& resRoot)
{
    JobFolder folder("");
    JobSettings old;
    JobStatus status;
    const int inspected = inspectExistingJob(options.jobDir, folder, old, status);
    if (inspected != 0)
        return inspected;
    if (old.launcher == Launcher::Local && status.count(SegmentState::Running) > 0)
        return say(STATUS_FAILED, "segments of this job are still being drawn here: wait for them first");
    if (chdir(old.folder.c_str()) != 0)
        return say(STATUS_FAILED, "cannot work in the project's folder " + old.folder + ": " + std::strerror(errno));

    FarmOptions again;
    again.capture = old.capture;
    again.segments = old.segments;
    again.partition = old.partition;
    again.timeLimit = old.timeLimit;
    again.memory = old.memory;
    again.gpusPerTask = old.gpusPerTask;
    CaptureSession session;
    JobSettings settings;
    const int prepared = prepareJob(again, old.launcher, resRoot, session, settings);
    if (prepared != 0)
        return prepared;
    JobFolder fresh(folder.freshFolder());
    Result<> replaced = fresh.createFresh(settings, resRoot);
    if (replaced && old.launcher == Launcher::Slurm)
        replaced = cancelActiveTasks(old, status);
    if (replaced)
        replaced = folder.replaceWith(fresh);
    if (!replaced) {
        std::error_code ec;
        fs::remove_all(fresh.path(), ec);
        return say(STATUS_FAILED, failureText(replaced.error()));
    }
    say(0,
        "a new render of the project as it is now: " + std::to_string(settings.frames) + " frames in "
            + std::to_string(settings.segments) + " segments, job folder " + folder.path());
    if (settings.launcher == Launcher::Slurm)
        return submitEverySegment(folder, settings, options.wait);
    return runHere(folder, settings, everySegment(settings), cores());
}

int runCommand(const FarmOptions& options, const std::string& resRoot)
{
    CaptureSession session;
    JobFolder folder("");
    JobSettings settings;
    const int made = createJob(options, Launcher::Local, resRoot, session, folder, settings);
    if (made != 0)
        return made;
    const std::vector<int> all = everySegment(settings);
    say(0,
        std::to_string(settings.frames) + " frames in " + std::to_string(settings.segments) + " segments, job folder "
            + folder.path());
    return runHere(folder, settings, all, options.jobs > 0 ? options.jobs : cores());
}

int submitCommand(const FarmOptions& options, const std::string& resRoot)
{
    CaptureSession session;
    JobFolder folder("");
    JobSettings settings;
    const int made = createJob(options, Launcher::Slurm, resRoot, session, folder, settings);
    if (made != 0)
        return made;
    return submitEverySegment(folder, settings, options.wait);
}

// "420/750 frames\t4.1 fps\tleft 1:20", as status shows a segment or the render.
std::string figuresText(std::int64_t done, std::int64_t frames, double rate, double secondsLeft)
{
    char text[96];
    std::snprintf(text, sizeof text, "%lld/%lld frames\t%.1f fps\tleft ", static_cast<long long>(done),
                  static_cast<long long>(frames), rate);
    return text + leftText(secondsLeft);
}

int statusCommand(const FarmOptions& options, const std::string& resRoot)
{
    JobFolder folder("");
    JobSettings settings;
    JobStatus status;
    const int inspected = inspectExistingJob(options.jobDir, folder, settings, status);
    if (inspected != 0)
        return inspected;
    const RenderFigures figures = status.figures(settings);
    std::string table = "render\t" + figuresText(figures.done, figures.frames, figures.rate, figures.secondsLeft())
        + "\tsegments " + std::to_string(figures.segmentsDone) + "/" + std::to_string(figures.segments) + " done\n";
    for (int k = 0; k < settings.segments; ++k) {
        const SegmentStatus& segment = status.segments[static_cast<std::size_t>(k)];
        const std::int64_t first = JobFolder::firstFrame(settings, k);
        std::string drawn;
        if (segment.progress) {
            const SegmentProgress& progress = *segment.progress;
            drawn = "\t" + figuresText(progress.done, progress.frames, progress.rate(), progress.secondsLeft())
                + "\ton " + progress.where();
        }
        table += "segment " + std::to_string(k) + "\tframes " + std::to_string(first) + "-"
            + std::to_string(JobFolder::firstFrame(settings, k + 1) - 1) + "\t"
            + (segment.state == SegmentState::Done ? "done and verified" : segmentStateName(segment.state))
            + (segment.detail.empty() ? "" : " (" + segment.detail + ")") + drawn + "\n";
    }
    table += "join\t" + std::string(joinStateName(status.join))
        + (status.joinDetail.empty() ? "" : " (" + status.joinDetail + ")");
    answer(table);
    const std::string changes = projectChanges(folder, settings, resRoot);
    if (!changes.empty())
        say(0, changes);
    return 0;
}

int resumeCommand(const FarmOptions& options, const std::string& resRoot)
{
    if (options.fresh)
        return freshCommand(options, resRoot);
    JobFolder folder("");
    JobSettings settings;
    JobStatus status;
    const int inspected = inspectExistingJob(options.jobDir, folder, settings, status);
    if (inspected != 0)
        return inspected;
    const std::string changes = projectChanges(folder, settings, resRoot);
    if (!changes.empty())
        say(0, changes);
    if (status.join == JoinState::Done)
        return say(0, "nothing to do: " + settings.capture.output + " is written");
    const std::vector<int> redo = status.toRedo();
    std::string list;
    for (int k : redo)
        list += " " + std::to_string(k);
    if (!redo.empty())
        say(0, "running again segment" + std::string(redo.size() > 1 ? "s" : "") + list);

    if (settings.launcher == Launcher::Local) {
        if (status.count(SegmentState::Running) > 0)
            return say(STATUS_FAILED, "segments of this job are still being drawn here: wait for them first");
        return runHere(folder, settings, redo, cores());
    }
    if (redo.empty() && (status.join == JoinState::Pending || status.join == JoinState::Running))
        return options.wait ? waitForJob(folder, settings) : say(0, "nothing to run again: the join waits");
    // Tasks still queued or running from before stay; the new join waits for them too.
    std::vector<std::string> stillActive;
    for (int k = 0; k < settings.segments; ++k) {
        const SegmentState state = status.segments[static_cast<std::size_t>(k)].state;
        if (state == SegmentState::Running || state == SegmentState::Pending)
            stillActive.push_back(settings.segmentJobs[static_cast<std::size_t>(k)]);
    }
    if (const Result<> submitted = submitTasks(folder, settings, redo, stillActive); !submitted)
        return say(STATUS_FAILED, submitted.error().reason);
    answer("join: job " + settings.joinJob);
    return options.wait ? waitForJob(folder, settings) : 0;
}

// One segment's task: draws its frames into its file, or leaves nothing.
int segmentCommand(const FarmOptions& options)
{
    JobFolder folder("");
    JobSettings settings;
    const int read = readJob(options.jobDir, folder, settings);
    if (read != 0)
        return read;
    int segment = options.segment.value_or(-1);
    if (!options.segment) {
        const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
        if (!readWholeNumber(task ? task : "", segment))
            segment = -1;
    }
    if (segment < 0 || segment >= settings.segments)
        return say(STATUS_BAD_INPUT,
                   "no segment " + std::to_string(segment) + " in a job of " + std::to_string(settings.segments));
    // The render's own copy, whatever the project's folder holds by now.
    if (chdir(folder.projectCopy().c_str()) != 0)
        return say(STATUS_FAILED, "cannot work in " + folder.projectCopy() + ": " + std::strerror(errno));
    CaptureSession session;
    if (const CaptureResult<> prepared = session.prepare(settings.capture, folder.copyResRoot()); !prepared)
        return say(prepared.error());
    if (session.range().frames != settings.frames)
        return say(STATUS_FAILED, "the music or the options changed since the job was made");
    if (!session.drawingOn().line.empty())
        say(0, session.drawingOn().line);
    CaptureSession::catchStopSignals();
    ProgressWriter progress(folder.progressFile(segment));
    session.watchFrames([&progress](std::int64_t done, std::int64_t frames) { progress.framesDrawn(done, frames); });
    return say(session.render(folder.segmentFile(segment), JobFolder::firstFrame(settings, segment),
                              JobFolder::firstFrame(settings, segment + 1), false, OnStop::DiscardFile));
}

int joinCommand(const FarmOptions& options)
{
    JobFolder folder("");
    JobSettings settings;
    const int read = readJob(options.jobDir, folder, settings);
    if (read != 0)
        return read;
    return say(join(folder, settings));
}
}

int main(int argc, char** argv)
{
    // Before the command is known: a segment task is this program too,
    // started by a local run or by Slurm on a node.
    setReportProgram(FARM_PROGRAM);
    keepTransparentHugePagesOff();
    quietFfmpegLog();
    const Result<FarmOptions> parsed = FarmOptions::parse(argc, argv);
    if (!parsed)
        return say(STATUS_BAD_INPUT, failureText(parsed.error()));
    const FarmOptions& options = *parsed;
    // The commands that read the project's folder may read the shipped demo;
    // a segment or the join reads only the render's own copy.
    const bool readsProject = options.command == FarmOptions::Command::Run
        || options.command == FarmOptions::Command::Submit || options.command == FarmOptions::Command::Status
        || options.command == FarmOptions::Command::Resume;
    std::string resRoot;
    if (readsProject) {
        const Result<std::string> found = findResourceRoot();
        if (!found)
            return say(STATUS_FAILED, found.error().reason);
        resRoot = *found;
    }
    switch (options.command) {
    case FarmOptions::Command::Help:
    case FarmOptions::Command::Version:
        answer(options.answer);
        return 0;
    case FarmOptions::Command::Run:
        return runCommand(options, resRoot);
    case FarmOptions::Command::Submit:
        return submitCommand(options, resRoot);
    case FarmOptions::Command::Status:
        return statusCommand(options, resRoot);
    case FarmOptions::Command::Resume:
        return resumeCommand(options, resRoot);
    case FarmOptions::Command::Segment:
        return segmentCommand(options);
    case FarmOptions::Command::Join:
        return joinCommand(options);
    }
    return STATUS_FAILED;
}
