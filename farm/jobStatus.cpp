/*
 * Works out how far a job has come, trusting the segment files first and asking Slurm or the local
 * process check only about segments that have no file. inspectJob builds a JobStatus this way, and
 * that status then yields the segments to redo and the figures for progress. checkSegmentsReady
 * looks at the files alone and says in one line what is lacking. Both rest on checkSegmentFile, so
 * they agree on what counts as a whole segment.
 */
#include "jobStatus.h"

#include <algorithm>
#include <filesystem>

#include "segmentJoin.h"
#include "slurm.h"

namespace fs = std::filesystem;

int JobStatus::count(SegmentState state) const
{
    return static_cast<int>(std::count_if(segments.begin(), segments.end(),
                                          [state](const SegmentStatus& segment) { return segment.state == state; }));
}

// Running and pending segments are left out because their tasks may still deliver them. A damaged
// one is listed although its file exists. The numbers come out in ascending order.
std::vector<int> JobStatus::toRedo() const
{
    std::vector<int> list;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const SegmentState state = segments[k].state;
        if (state == SegmentState::Missing || state == SegmentState::Failed || state == SegmentState::Cancelled
            || state == SegmentState::Damaged)
            list.push_back(static_cast<int>(k));
    }
    return list;
}

// Each segment is added once, with its own frame count, so the parts sum to the frames of the
// whole job. The settings must be those the status was made from, as the list index serves as the
// segment number.
RenderFigures JobStatus::figures(const JobSettings& settings) const
{
    RenderFigures figures;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const int index = static_cast<int>(k);
        const std::int64_t frames = JobFolder::firstFrame(settings, index + 1) - JobFolder::firstFrame(settings, index);
        if (segments[k].state == SegmentState::Done)
            figures.addDone(frames);
        else if (segments[k].state == SegmentState::Running && segments[k].progress)
            figures.addDrawing(frames, *segments[k].progress);
        else
            figures.addWaiting(frames);
    }
    return figures;
}

// A file that exists is not enough: it must hold the frames this segment's share calls for, at the
// job's frame rate. The reason for a refusal goes into detail, which inspectJob then leaves alone.
SegmentStatus checkSegmentFile(const JobFolder& folder, const JobSettings& settings, int segment)
{
    SegmentStatus status;  // missing until its file is found
    const std::string file = folder.segmentFile(segment);
    if (!fs::exists(file))
        return status;
    const std::int64_t frames = JobFolder::firstFrame(settings, segment + 1) - JobFolder::firstFrame(settings, segment);
    const Result<> whole = checkSegment(file, frames, settings.capture.fps);
    status.state = whole ? SegmentState::Done : SegmentState::Damaged;
    if (!whole)
        status.detail = whole.error().reason;
    return status;
}

// `count` receives the number of segments that are not whole, missing and damaged together, and is
// 0 on success.
Result<> checkSegmentsReady(const JobFolder& folder, const JobSettings& settings, int& count)
{
    std::vector<int> missing;
    std::string damaged;
    count = 0;
    for (int k = 0; k < settings.segments; ++k) {
        const SegmentStatus file = checkSegmentFile(folder, settings, k);
        count += file.state == SegmentState::Done ? 0 : 1;
        if (file.state == SegmentState::Missing)
            missing.push_back(k);
        else if (file.state == SegmentState::Damaged)
            damaged += (damaged.empty() ? "" : "; ")
                + ("segment " + std::to_string(k) + " is damaged (" + file.detail + ")");
    }
    if (missing.empty() && damaged.empty())
        return {};
    std::string text;
    if (!missing.empty()) {
        text = missing.size() > 1 ? "segments" : "segment";
        // Joins the numbers as a sentence would: 1, 4 and 7 give "segments 1, 4 and 7 are
        // missing", and a single 4 gives "segment 4 is missing".
        for (std::size_t i = 0; i < missing.size(); ++i)
            text += (i == 0 ? " " : i + 1 == missing.size() ? " and " : ", ") + std::to_string(missing[i]);
        text += missing.size() > 1 ? " are missing" : " is missing";
    }
    if (!damaged.empty())
        text += (text.empty() ? "" : "; ") + damaged;
    return failed(text);
}

Result<JobStatus> inspectJob(const JobFolder& folder, const JobSettings& settings, std::set<int>& verified)
{
    SlurmStates slurm;
    if (settings.launcher == Launcher::Slurm) {
        std::vector<std::string> ids = settings.segmentJobs;
        if (!settings.joinJob.empty())
            ids.push_back(settings.joinJob);
        // A failed query ends the inspection. Going on without states would make segments whose
        // tasks are still running look missing, and toRedo would list them.
        Result<SlurmStates> asked = queryJobs(ids);
        if (!asked)
            return failed(asked.error());
        slurm = std::move(*asked);
    }
    // An unknown or empty id gives an empty state. For local runs nothing is asked, so every
    // lookup ends that way.
    auto slurmState = [&](const std::string& id) {
        const auto found = slurm.find(id);
        return found == slurm.end() ? std::string() : found->second;
    };
    // Slurm drops a task cancelled while pending from its array at once; a
    // task it no longer lists while it still lists others of its array will
    // never write its segment.
    std::set<std::string> knownArrays;
    for (const auto& [id, state] : slurm)
        if (id.find('_') != std::string::npos)
            knownArrays.insert(id.substr(0, id.find('_')));
    // If "1234_3" is not listed but "1234_5" is, task 3 was dropped. If nothing of array 1234 is
    // listed, no conclusion is drawn and the segment stays missing.
    auto droppedFromArray = [&](const std::string& task) {
        return !task.empty() && !slurm.count(task) && knownArrays.count(task.substr(0, task.find('_')));
    };

    JobStatus status;
    status.segments.assign(static_cast<std::size_t>(settings.segments), SegmentStatus{});
    for (int k = 0; k < settings.segments; ++k) {
        SegmentStatus& segment = status.segments[static_cast<std::size_t>(k)];
        const std::string taskId
            = settings.segmentJobs.empty() ? "" : settings.segmentJobs[static_cast<std::size_t>(k)];
        const std::string task = slurmState(taskId);
        // Segments found whole in an earlier call with the same set are not opened again, which
        // keeps repeated inspections cheap. An empty set has every file checked.
        if (verified.count(k))
            segment.state = SegmentState::Done;
        else
            segment = checkSegmentFile(folder, settings, k);
        if (segment.state == SegmentState::Done)
            verified.insert(k);
        // With no file yet, its task says where it stands.
        if (segment.state == SegmentState::Missing) {
            // Only a missing segment gets here, so a task's state never hides a damaged file. The
            // process check sees this machine alone and is therefore used for local runs only.
            if (runningState(task) || (settings.launcher == Launcher::Local && folder.beingWritten(k))) {
                segment.state = SegmentState::Running;
            } else if (pendingState(task)) {
                segment.state = SegmentState::Pending;
            } else if (failedState(task)) {
                segment.state = SegmentState::Failed;
            } else if (droppedFromArray(taskId)) {
                segment.state = SegmentState::Cancelled;
                segment.detail = "while pending: gone from Slurm's queue";
            }
        }
        // A whole segment is done whatever its task still does on its way
        // out: "done (RUNNING)" would read as a contradiction.
        if (segment.detail.empty() && segment.state != SegmentState::Done)
            segment.detail = task;
        // Read for running segments only, so progress left behind by a task that has ended is not
        // shown.
        if (segment.state == SegmentState::Running)
            segment.progress = readProgress(folder.progressFile(k));
    }

    const std::string join = slurmState(settings.joinJob);
    status.joinDetail = join;
    // Both are needed: an output without the mark may come from something other than this job's
    // join, and a mark without the output leaves nothing to show for it.
    if (fs::exists(folder.joinedMark()) && fs::exists(settings.capture.output))
        status.join = JoinState::Done;
    else if (runningState(join))
        status.join = JoinState::Running;
    else if (pendingState(join))
        status.join = JoinState::Pending;
    else if (failedState(join) || join == "COMPLETED")  // completed without its mark: it did not write the output
        status.join = JoinState::Failed;
    else
        status.join = JoinState::NotStarted;
    return status;
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a state is added. The "?" is reached only by a value outside the enum's names.
const char* segmentStateName(SegmentState state)
{
    switch (state) {
    case SegmentState::Done:
        return "done";
    case SegmentState::Running:
        return "running";
    case SegmentState::Pending:
        return "pending";
    case SegmentState::Missing:
        return "missing";
    case SegmentState::Failed:
        return "failed";
    case SegmentState::Cancelled:
        return "cancelled";
    case SegmentState::Damaged:
        return "damaged";
    }
    return "?";
}

const char* joinStateName(JoinState state)
{
    switch (state) {
    case JoinState::Done:
        return "done";
    case JoinState::Running:
        return "running";
    case JoinState::Pending:
        return "pending";
    case JoinState::Failed:
        return "failed";
    case JoinState::NotStarted:
        return "not started";
    }
    return "?";
}
