#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "result.h"

// How far a segment's task has drawn, told through the job folder and
// nothing else: each task replaces a small record of its own
// (JobFolder::progressFile) at most about once a second, and `status`,
// `run` and `submit --wait` read them. The record is written whole under a
// temporary name beside it and renamed, so a reader sees the last record or
// the one before, never half of one.
//
//     kelvane-farm-progress 1
//     done=420            frames drawn
//     frames=750          frames of the segment
//     host=node17         where it runs: the Slurm node's name, or this machine's
//     pid=4242            the task's process on that host
//     slurm-job=1234_3    the Slurm task, or empty for a local process
//     started=1767388000.250   when drawing began, and when the record was
//     updated=1767388105.750   written: seconds of the task's wall clock
//
// Both times come from the task's own clock, so the rate they give is right
// whatever the reader's clock says on another node.
//
// Errors: writeProgress fails with one line naming the file; readProgress
// gives nothing when there is no whole record (none yet, or not ours).

struct SegmentProgress {
    std::int64_t done = 0;
    std::int64_t frames = 0;
    std::string host;
    long pid = 0;
    std::string slurmJob;
    double started = 0.0;
    double updated = 0.0;

    // Frames a second since drawing began; 0 before the first frame.
    double rate() const;
    // The frames left at that rate; < 0 before the first frame.
    double secondsLeft() const;
    // "node NAME" for a Slurm task, "host NAME pid N" for a local process.
    std::string where() const;
};

Result<> writeProgress(const std::string& path, const SegmentProgress& progress);
std::optional<SegmentProgress> readProgress(const std::string& path);

// The task's side: fills in where it runs, and writes the record as frames
// are drawn: the first and the last at once, the others once a second has
// passed since the one before. A record that cannot be written is reported
// once and the drawing goes on: the progress is not the task's work.
class ProgressWriter {
public:
    explicit ProgressWriter(std::string path);
    void framesDrawn(std::int64_t done, std::int64_t frames);

private:
    std::string path;
    SegmentProgress record;
    std::chrono::steady_clock::time_point lastWrite;
    bool reported = false;
};

// The whole render's figures, summed over its segments: those done count
// all their frames, those drawing what their records say and their rate.
struct RenderFigures {
    std::int64_t done = 0;
    std::int64_t frames = 0;
    double rate = 0.0;  // frames a second of the segments drawing now
    int segmentsDone = 0;
    int segments = 0;

    void addDone(std::int64_t segmentFrames);
    void addDrawing(std::int64_t segmentFrames, const SegmentProgress& progress);
    void addWaiting(std::int64_t segmentFrames);
    // The frames left at the rate of those drawing now; < 0 while none draws.
    double secondsLeft() const;
};

// "1:23" for seconds left, "?" while unknown (< 0).
std::string leftText(double seconds);
