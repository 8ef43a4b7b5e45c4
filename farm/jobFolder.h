#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "captureOptions.h"
#include "result.h"

// A farm job's folder: everything the tasks of one farmed capture share, on
// storage every node sees. kelvane-farm's `run` and `submit` create it;
// every task (`segment`, `join`), `status` and `resume` read it.
//
//     JOBDIR/job.toml             the settings, a TOML table of JobSettings'
//                                 fields (the keys in jobFolder.cpp); written
//                                 last, so a folder without it is no job
//     JOBDIR/project/             the render's own copy of the demo, made when
//                                 the job is: kelvane.toml (its paths those of
//                                 the copies), the shaders where the project
//                                 has them (the runtime's below res/, the
//                                 copy's resource root), music/, the .track
//                                 files. Every task draws from it, so all the
//                                 segments show one version of the demo.
//     JOBDIR/project.files        "bytes hash path" of every file the copy was
//                                 made from (projectSnapshot.h), for status and
//                                 resume to say what changed since
//     JOBDIR/segment-0000.mp4     segment k's frames, video only; present only
//     ...                         once complete (written under the capture's
//                                 temporary name beside it and renamed)
//     JOBDIR/segment-0000.progress  how far segment k's task has drawn, and
//                                 where it runs (segmentProgress.h)
//     JOBDIR/logs/segment-0000.log  each task's standard output and error
//     JOBDIR/logs/join.log
//     JOBDIR/joined               written once the join renamed the output into place
//
// Beside the output, "OUTPUT.farm" names the job that writes OUTPUT: it is
// the job folder itself, or a symbolic link to one given with --job-dir. It
// is created atomically, so a second job into the same output is refused
// however the two were started.
//
// `resume --fresh` makes the new render's job whole in a folder of its own
// beside JOBDIR, then swaps the two folders in one step (replaceWith), so a
// crash leaves either the old job or the new one at JOBDIR, never neither,
// and only then removes the old. Where the file system cannot swap folders
// (NFS), the old job is first renamed to ".NAME.replaced" beside it; a
// crash between the two renames leaves both whole there, and the next read
// of the job finishes the swap.
//
// Segment k of N covers frames [k·F/N, (k+1)·F/N) of the range's F frames.
//
// Errors: a failure is one line saying what failed, naming the file; read
// places a wrong value of the settings at its line and column of
// JOBDIR/job.toml.

// The most segments a job may have: far more than any capture is worth
// splitting into (one per ten seconds of a two-hour film is 720), and few
// enough that a job's lists and its folder stay small.
constexpr int MOST_SEGMENTS = 10000;

// How the segments run: processes on this machine, or a Slurm job array.
enum class Launcher { Local, Slurm };

struct JobSettings {
    CaptureOptions capture;  // the capture's options; output is absolute
    std::string folder;  // absolute: the project's folder, the copy's origin
    std::string program;  // absolute: the kelvane-farm the tasks run
    int segments = 1;
    std::int64_t frames = 0;  // of the whole range
    std::int64_t musicFrames = 0;  // stereo frames of the decoded music: what each task holds
    Launcher launcher = Launcher::Local;
    int gpusPerTask = 0;  // Slurm: the GPUs each segment task asks for, again on resume
    // Slurm: the job id that runs each segment ("1234_3", newest submission),
    // and the join's; empty before submission or for local runs.
    std::vector<std::string> segmentJobs;
    std::string joinJob;
    // sbatch's options for every task, as submit was given them ("" unset),
    // so resume asks for the same.
    std::string partition;
    std::string timeLimit;
    std::string memory;
};

class JobFolder {
public:
    explicit JobFolder(std::string path);

    const std::string& path() const { return dir; }

    // The default job folder for an output: "OUTPUT.farm" beside it.
    static std::string defaultFor(const std::string& output);

    // Creates the folder (or takes the empty one given) and its claim beside
    // the output, copies the working folder's demo into it (shaders below
    // resRoot), then writes the settings. Refuses, creating nothing, when
    // the output already has a job; what it made is removed when a later
    // step fails, so nothing stands in the way of the retry.
    Result<> create(const JobSettings& settings, const std::string& resRoot);
    // The same for the new render of the job at `replacing`: a folder of its
    // own beside it (freshFolderFor), and no claim.
    Result<> createFresh(const JobSettings& settings, const std::string& resRoot);
    // Puts the fresh job in this folder's place, then removes the old one;
    // on failure the old job stays.
    Result<> replaceWith(const JobFolder& fresh) const;
    // Completes a replacement that a crash cut short between its renames.
    void finishReplacing() const;
    // Where the old job waits while a file system without a swap replaces it.
    std::string replacedFolder() const;
    // Where the new render of the job at this folder is made.
    std::string freshFolder() const;
    Result<> write(const JobSettings& settings) const;
    Result<JobSettings> read() const;

    std::string jobFile() const;
    std::string projectCopy() const;
    // The copy's resource root (ending in '/'): the runtime's own shaders.
    std::string copyResRoot() const;
    std::string projectFiles() const;
    std::string segmentFile(int segment) const;
    std::string progressFile(int segment) const;
    std::string segmentLog(int segment) const;
    std::string joinLog() const;
    std::string joinedMark() const;
    // A fixed batch script that runs its arguments, for sbatch.
    std::string taskScript() const;

    // The first frame of segment k, and one past its last (k = segments).
    static std::int64_t firstFrame(const JobSettings& settings, int segment);

    // Whether a live process on this machine is writing segment k now.
    bool beingWritten(int segment) const;

private:
    Result<> fill(const JobSettings& settings, const std::string& resRoot) const;

    std::string dir;
};
