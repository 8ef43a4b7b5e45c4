#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "captureOptions.h"

// kelvane-farm's command line, parsed and checked on its own (nothing is
// opened or created), so every refusal happens before anything reaches a
// queue. The capture options are declared by kelvane-capture's own
// parser, so they mean and refuse exactly what they do there, and each
// command's options are its own: another command refuses them.
// The name every line of the farm's own starts with, in each of its processes.
constexpr std::string_view FARM_PROGRAM = "kelvane-farm";

struct FarmOptions {
    enum class Command {
        Help,
        Version,
        Run,  // the segments here, J at a time, then the join
        Submit,  // a Slurm job array and a join job after it
        Status,  // JOBDIR
        Resume,  // JOBDIR
        Segment,  // JOBDIR [K]: one task, K from SLURM_ARRAY_TASK_ID when not given
        Join,  // JOBDIR: the last task
    };
    Command command = Command::Help;
    // A submitted job's default: one segment per this many seconds of video,
    // so a lost task costs little and the keyframe at each segment's start
    // is nothing beside the frames after it.
    static constexpr int SECONDS_PER_SEGMENT = 10;

    CaptureOptions capture;  // run, submit
    std::optional<int> segments;  // run, submit; default: one per core or per ten seconds
    int jobs = 0;  // run: at a time; 0 = the number of cores
    std::string jobDir;  // run, submit: "" = OUTPUT.farm; status, resume, segment, join: given
    std::string partition;  // submit
    std::string timeLimit;  // submit
    std::string memory;  // submit: "" = from the measured peak at the job's size
    int gpusPerTask = 0;  // submit: --gres=gpu:N for each segment task; 0 asks for none
    bool wait = false;  // submit, resume
    bool fresh = false;  // resume: a new render of the project as it is now, in place of the job
    std::optional<int> segment;  // segment
    std::string answer;  // help, version: the help of every command or the version line

    // The options argv gives, or the one-line reason they are refused.
    // --help and --version set command and `answer`.
    static Result<FarmOptions> parse(int argc, const char* const* argv);
};
