#include "farmOptions.h"

#include <charconv>
#include <cstring>
#include <vector>

const char* const FARM_USAGE
    = "usage: kelvane-farm run [--segments N] [-j J] [--job-dir DIR] [capture options] OUTPUT\n"
      "       kelvane-farm submit [--segments N] [--job-dir DIR] [--partition P] [--time T] [--mem M]\n"
      "                           [--gpus-per-task N] [--wait] [capture options] OUTPUT\n"
      "       kelvane-farm status JOBDIR\n"
      "       kelvane-farm resume JOBDIR [--fresh] [--wait]\n"
      "Renders the demo like kelvane-capture, in the folder of its .track files, as segments drawn in\n"
      "parallel (here, or as a Slurm job array) and joined into one video: the frames, their times and the\n"
      "sound of a single capture, and at --crf 0 its very pictures.\n"
      "  run          the segments as processes on this machine, J at a time, then the join; waits,\n"
      "               showing the render's progress\n"
      "  submit       a Slurm job array of N segment tasks and a join job after them; prints the ids\n"
      "  status       frames done of all, frames per second and time left; each segment's state (done,\n"
      "               running, pending, missing, failed, cancelled, damaged), its frames done and where it\n"
      "               runs; the join's\n"
      "  resume       runs again the segments that are missing, failed, cancelled or damaged, then the join,\n"
      "               from the job's own copy of the demo, made when it began (status and resume say what\n"
      "               changed since)\n"
      "  --fresh      resume: a new render of the project as it is now, with the same options, in place of\n"
      "               the job; the old one's tasks are cancelled and its segments removed once the new job is made\n"
      "  --segments N how many pieces (default: run, one per process; submit, one per 10 s of video)\n"
      "  -j J         run: segments at a time (default: the number of cores)\n"
      "  --job-dir DIR  the job's folder, on storage every node sees (default: OUTPUT.farm)\n"
      "  --partition P, --time T, --mem M  sbatch's options for every task (--mem default: the\n"
      "               measured peak of one task at the job's size)\n"
      "  --gpus-per-task N  submit: each segment task asks Slurm for N GPUs (--gres=gpu:N) and draws\n"
      "               on the first; the join draws nothing and asks for none\n"
      "  --wait       submit, resume: wait for the output, showing the render's progress\n"
      "capture options, as kelvane-capture's:\n"
      "  --fps N      frames per second (default 60)\n"
      "  --size WxH   picture size in pixels (default 1920x1080; even)\n"
      "  --from ROW   first row (default 0)\n"
      "  --to ROW     row to end before (default: the end of the music)\n"
      "  --crf Q      H.264 quality, 0 lossless to 51 worst (default 18)\n"
      "  --no-audio   no sound in the video, and no music file needed\n"
      "  --help       show this help and exit\n"
      "  --version    show the version and exit";

namespace {
struct CommandName {
    const char* name;
    FarmOptions::Command command;
};
constexpr CommandName COMMANDS[] = {
    {"run", FarmOptions::Command::Run},         {"submit", FarmOptions::Command::Submit},
    {"status", FarmOptions::Command::Status},   {"resume", FarmOptions::Command::Resume},
    {"segment", FarmOptions::Command::Segment}, {"join", FarmOptions::Command::Join},
};

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

bool parseInt(const std::string& text, int& value)
{
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && stop == text.data() + text.size() && error == std::errc();
}

std::string readCount(const std::string& option, const std::string& text, int& value)
{
    if (!parseInt(text, value))
        return option + ": " + quoted(text) + " is not a whole number";
    if (value < 1)
        return option + ": " + quoted(text) + " is below 1";
    return "";
}

// Slurm reads these itself; here they only must not be taken for an option
// or be empty, so a forgotten value is not passed on as the next word.
std::string readText(const std::string& option, const std::string& text, std::string& value)
{
    if (text.empty() || text[0] == '-')
        return option + ": " + quoted(text) + " is not a value";
    value = text;
    return "";
}

bool takesCaptureOptions(FarmOptions::Command command)
{
    return command == FarmOptions::Command::Run || command == FarmOptions::Command::Submit;
}
}

std::string FarmOptions::parse(int argc, const char* const* argv, FarmOptions& options)
{
    if (argc < 2)
        return "no command given: run, submit, status or resume (see --help)";
    const std::string first = argv[1];
    if (first == "--help") {
        options.command = Command::Help;
        return "";
    }
    if (first == "--version") {
        options.command = Command::Version;
        return "";
    }
    bool known = false;
    for (const CommandName& entry : COMMANDS)
        if (first == entry.name) {
            options.command = entry.command;
            known = true;
        }
    if (!known)
        return "unknown command " + quoted(first) + ": run, submit, status or resume (see --help)";

    const Command command = options.command;
    // The farm's own options are taken out; what is left goes to the
    // capture's parser (run, submit) or names the job folder.
    std::vector<const char*> rest{"kelvane-farm"};
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](std::string& text) {
            if (i + 1 >= argc)
                return argument + " needs a value";
            text = argv[++i];
            return std::string();
        };
        std::string text;
        std::string problem;
        if (argument == "--help") {
            options.command = Command::Help;
            return "";
        } else if (argument == "--segments" && takesCaptureOptions(command)) {
            int count = 0;
            if ((problem = value(text)).empty() && (problem = readCount(argument, text, count)).empty())
                options.segments = count;
        } else if (argument == "-j" && command == Command::Run) {
            if ((problem = value(text)).empty())
                problem = readCount(argument, text, options.jobs);
        } else if (argument == "--job-dir" && takesCaptureOptions(command)) {
            if ((problem = value(text)).empty())
                problem = readText(argument, text, options.jobDir);
        } else if (command == Command::Submit
                   && (argument == "--partition" || argument == "--time" || argument == "--mem")) {
            std::string& target = argument == "--partition" ? options.partition
                : argument == "--time"                      ? options.timeLimit
                                                            : options.memory;
            if ((problem = value(text)).empty())
                problem = readText(argument, text, target);
        } else if (argument == "--gpus-per-task" && command == Command::Submit) {
            if ((problem = value(text)).empty())
                problem = readCount(argument, text, options.gpusPerTask);
        } else if ((argument == "--device" || argument == "--list-devices") && takesCaptureOptions(command)) {
            return argument + ": the farm's tasks draw on the GPU Slurm gives them, or on the default display"
                + (command == Command::Submit ? " (ask for GPUs with --gpus-per-task)" : "");
        } else if (argument == "--wait" && (command == Command::Submit || command == Command::Resume)) {
            options.wait = true;
        } else if (argument == "--fresh" && command == Command::Resume) {
            options.fresh = true;
        } else if (argument == "--png" && takesCaptureOptions(command)) {
            return "--png: the farm writes a video (.mp4 or .mkv), not PNG frames";
        } else if (takesCaptureOptions(command)) {
            rest.push_back(argv[i]);
        } else if (argument.empty() || argument[0] != '-') {
            positional.push_back(argument);
        } else {
            return "unknown option " + quoted(argument) + " for " + argv[1] + " (see --help)";
        }
        if (!problem.empty())
            return problem;
    }

    if (takesCaptureOptions(command)) {
        const std::string problem = CaptureOptions::parse(static_cast<int>(rest.size()), rest.data(), options.capture);
        if (!problem.empty())
            return problem;
        if (options.capture.action == CaptureOptions::Action::Help)
            options.command = Command::Help;
        else if (options.capture.action == CaptureOptions::Action::Version)
            options.command = Command::Version;
        return "";
    }
    const std::size_t wanted = command == Command::Segment ? 2 : 1;
    if (positional.empty())
        return std::string(argv[1]) + " needs a job folder (see --help)";
    if (positional.size() > wanted)
        return "unexpected " + quoted(positional[wanted]) + " (see --help)";
    options.jobDir = positional[0];
    if (positional.size() == 2) {
        int segment = -1;
        if (!parseInt(positional[1], segment) || segment < 0)
            return "segment: " + quoted(positional[1]) + " is not a segment number";
        options.segment = segment;
    }
    return "";
}
