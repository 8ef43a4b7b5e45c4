#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobFolder.h"
#include "segmentProgress.h"

// Where a farm job stands: each segment from its file and, for a submitted
// job, from what Slurm says of its task; the join from its mark and its job.
// A segment counts as done only when its file is there and checks whole
// (frame count, keyframe start, times), so a file from a task that died
// can never pass for a finished one.

// Cancelled: the task was cancelled before it ran, so Slurm dropped it and
// keeps no state of its own to name.
enum class SegmentState { Done, Running, Pending, Missing, Failed, Cancelled, Damaged };
enum class JoinState { Done, Running, Pending, Failed, NotStarted };

struct SegmentStatus {
    SegmentState state = SegmentState::Missing;
    std::string detail;  // Slurm's state, or what is wrong with the file
    std::optional<SegmentProgress> progress;  // running: its task's last record, once it wrote one
};

struct JobStatus {
    std::vector<SegmentStatus> segments;
    JoinState join = JoinState::NotStarted;
    std::string joinDetail;

    int count(SegmentState state) const;
    // Segments that must run again: missing, failed, cancelled or damaged.
    std::vector<int> toRedo() const;
    // The frames done of the whole render, and the rate of the running segments.
    RenderFigures figures(const JobSettings& settings) const;
};

// Where the job's segments and its join stand, or why Slurm could not be
// asked. verified holds the segments already found whole, which are not read
// again (a segment file never changes once renamed into place); new ones
// are added.
Result<JobStatus> inspectJob(const JobFolder& folder, const JobSettings& settings, std::set<int>& verified);

// Whether segment k's file is there and whole: Done, else Missing or
// Damaged with what is wrong in its detail. Reads only the job folder.
SegmentStatus checkSegmentFile(const JobFolder& folder, const JobSettings& settings, int segment);

// Whether every segment's file is there and whole; if not, one line naming
// those that are not (count of them), for the join to end with before it
// starts.
Result<> checkSegmentsReady(const JobFolder& folder, const JobSettings& settings, int& count);

const char* segmentStateName(SegmentState state);
const char* joinStateName(JoinState state);
