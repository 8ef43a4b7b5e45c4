#include "jobFolder.h"

#include "projectSnapshot.h"
#include "regularFile.h"
#include "replaceFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {
constexpr const char* FORMAT = "kelvane-farm-job 1";
// The settings are three paths and a Slurm id per segment: at most
// MOST_SEGMENTS ids of twenty characters and paths of PATH_MAX stay far
// below this.
constexpr std::size_t MOST_JOB_FILE_BYTES = 1 << 20;

std::string segmentName(int segment, const char* suffix)
{
    char name[48];
    std::snprintf(name, sizeof name, "segment-%04d%s", segment, suffix);
    return name;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        list.push_back(word);
    return list;
}

template <typename Number> bool readNumber(const std::string& text, Number& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The script every Slurm task runs: its arguments, as given to sbatch, so no
// path is ever put into shell text.
constexpr const char* TASK_SCRIPT = "#!/bin/sh\n"
                                    "# A kelvane-farm task: runs the command sbatch was given after this script.\n"
                                    "exec \"$@\"\n";
}

JobFolder::JobFolder(std::string path) : dir(std::move(path)) {}

std::string JobFolder::defaultFor(const std::string& output)
{
    return output + ".farm";
}

std::string JobFolder::jobFile() const
{
    return dir + "/job";
}

std::string JobFolder::projectCopy() const
{
    return dir + "/project";
}

std::string JobFolder::copyResRoot() const
{
    return projectCopy() + "/res/";
}

std::string JobFolder::projectFiles() const
{
    return dir + "/project.files";
}

std::string JobFolder::freshFolder() const
{
    const fs::path path(dir);
    return (path.parent_path() / ("." + path.filename().string() + ".fresh")).string();
}

std::string JobFolder::segmentFile(int segment) const
{
    return dir + "/" + segmentName(segment, ".mp4");
}

std::string JobFolder::progressFile(int segment) const
{
    return dir + "/" + segmentName(segment, ".progress");
}

std::string JobFolder::segmentLog(int segment) const
{
    return dir + "/logs/" + segmentName(segment, ".log");
}

std::string JobFolder::joinLog() const
{
    return dir + "/logs/join.log";
}

std::string JobFolder::joinedMark() const
{
    return dir + "/joined";
}

std::string JobFolder::taskScript() const
{
    return dir + "/task.sh";
}

std::int64_t JobFolder::firstFrame(const JobSettings& settings, int segment)
{
    return static_cast<std::int64_t>(segment) * settings.frames / settings.segments;
}

std::string JobFolder::create(const JobSettings& settings, const std::string& resRoot)
{
    bool madeEmpty = false;  // the folder was given, empty: it stays
    const std::string claim = defaultFor(settings.capture.output);
    const bool ownFolder = fs::absolute(dir).lexically_normal() != fs::absolute(claim).lexically_normal();
    std::error_code ec;
    // A link left by a job folder that was removed since claims nothing.
    if (fs::is_symlink(fs::symlink_status(claim, ec)) && !fs::exists(claim, ec))
        fs::remove(claim, ec);
    const std::string taken = settings.capture.output + " already has a farm job in " + claim
        + " (see kelvane-farm status; remove it to start again)";
    if (ownFolder) {
        if (fs::exists(fs::symlink_status(claim, ec)))
            return taken;
        madeEmpty = mkdir(dir.c_str(), 0777) != 0;
        if (madeEmpty && !(errno == EEXIST && fs::is_empty(dir, ec) && !ec))
            return errno == EEXIST ? "the job folder " + dir + " is not empty"
                                   : "cannot create the job folder " + dir + ": " + std::strerror(errno);
        if (symlink(fs::absolute(dir).c_str(), claim.c_str()) != 0)
            return errno == EEXIST ? taken : "cannot create " + claim + ": " + std::strerror(errno);
    } else if (mkdir(dir.c_str(), 0777) != 0) {
        return errno == EEXIST ? taken : "cannot create the job folder " + dir + ": " + std::strerror(errno);
    }
    std::string why = fill(settings, resRoot);
    if (!why.empty()) {
        // Nothing half made may stand in the way of the retry.
        for (const auto& entry : fs::directory_iterator(dir, ec))
            fs::remove_all(entry.path(), ec);
        if (!madeEmpty)
            fs::remove(dir, ec);
        if (ownFolder)
            fs::remove(claim, ec);
    }
    return why;
}

std::string JobFolder::createFresh(const JobSettings& settings, const std::string& resRoot)
{
    std::error_code ec;
    // One left by a fresh start that died is no job: nothing points to it.
    fs::remove_all(dir, ec);
    if (mkdir(dir.c_str(), 0777) != 0)
        return "cannot create the folder of the new render " + dir + ": " + std::strerror(errno);
    const std::string why = fill(settings, resRoot);
    if (!why.empty())
        fs::remove_all(dir, ec);
    return why;
}

std::string JobFolder::fill(const JobSettings& settings, const std::string& resRoot) const
{
    if (mkdir((dir + "/logs").c_str(), 0777) != 0)
        return "cannot create " + dir + "/logs: " + std::strerror(errno);
    std::string why = replaceFile(taskScript(), TASK_SCRIPT, Durability::Synced, 0755);
    if (!why.empty())
        return why;
    why = snapshotDemo(resRoot, projectCopy(), projectFiles());
    if (!why.empty())
        return why;
    return write(settings);
}

std::string JobFolder::replacedFolder() const
{
    const fs::path path(dir);
    return (path.parent_path() / ("." + path.filename().string() + ".replaced")).string();
}

std::string JobFolder::replaceWith(const JobFolder& fresh) const
{
    std::error_code ec;
    if (renameat2(AT_FDCWD, fresh.dir.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
        // The old job, now where the fresh one was made.
        fs::remove_all(fresh.dir, ec);
        return "";
    }
    // NFS and other shared file systems cannot swap two folders at once.
    // Two renames then: for a moment JOBDIR is missing while both jobs are
    // whole beside it, and finishReplacing completes a swap cut short there.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return "cannot put the new render in place of " + dir + " (" + std::strerror(errno) + "): the old job is kept";
    fs::remove_all(replacedFolder(), ec);
    if (rename(dir.c_str(), replacedFolder().c_str()) != 0)
        return "cannot move the old job " + dir + " aside (" + std::strerror(errno) + "): it is kept";
    if (rename(fresh.dir.c_str(), dir.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        rename(replacedFolder().c_str(), dir.c_str());
        return "cannot put the new render in place of " + dir + " (" + why + "): the old job is kept";
    }
    fs::remove_all(replacedFolder(), ec);
    return "";
}

void JobFolder::finishReplacing() const
{
    std::error_code ec;
    if (fs::exists(dir, ec) || !fs::is_directory(replacedFolder(), ec)
        || !fs::is_regular_file(freshFolder() + "/job", ec))
        return;
    if (rename(freshFolder().c_str(), dir.c_str()) == 0)
        fs::remove_all(replacedFolder(), ec);
}

std::string JobFolder::write(const JobSettings& settings) const
{
    const CaptureOptions& capture = settings.capture;
    std::ostringstream text;
    text << FORMAT << "\n"
         << "output=" << capture.output << "\n"
         << "folder=" << settings.folder << "\n"
         << "program=" << settings.program << "\n"
         << "fps=" << capture.fps << "\n"
         << "width=" << capture.width << "\n"
         << "height=" << capture.height << "\n"
         << "from=" << capture.fromRow << "\n"
         << "to=" << (capture.toRow ? std::to_string(*capture.toRow) : "") << "\n"
         << "crf=" << capture.crf << "\n"
         << "no-audio=" << (capture.noAudio ? 1 : 0) << "\n"
         << "segments=" << settings.segments << "\n"
         << "frames=" << settings.frames << "\n"
         << "music-frames=" << settings.musicFrames << "\n"
         << "launcher=" << (settings.launcher == Launcher::Slurm ? "slurm" : "local") << "\n"
         << "gpus-per-task=" << settings.gpusPerTask << "\n"
         << "segment-jobs=" << joined(settings.segmentJobs) << "\n"
         << "join-job=" << settings.joinJob << "\n"
         << "partition=" << settings.partition << "\n"
         << "time=" << settings.timeLimit << "\n"
         << "mem=" << settings.memory << "\n";
    // Whole and renamed, so a task never reads half a file.
    return replaceFile(jobFile(), text.str());
}

std::string JobFolder::read(JobSettings& settings) const
{
    finishReplacing();
    std::string text;
    const std::string why = readRegularFile(jobFile(), MOST_JOB_FILE_BYTES, text);
    if (!why.empty())
        return "cannot read " + jobFile() + ": " + why + " (is " + dir + " a farm job folder?)";
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != FORMAT)
        return jobFile() + ":1: not a kelvane-farm job file";
    std::map<std::string, std::string> values;
    for (int number = 2; std::getline(in, line); ++number) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return jobFile() + ":" + std::to_string(number) + ": not a key=value line";
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    CaptureOptions& capture = settings.capture;
    capture.output = values["output"];
    settings.folder = values["folder"];
    settings.program = values["program"];
    const std::string& to = values["to"];
    int toRow = 0;
    const bool numbersRead = readNumber(values["fps"], capture.fps) && readNumber(values["width"], capture.width)
        && readNumber(values["height"], capture.height) && readNumber(values["from"], capture.fromRow)
        && readNumber(values["crf"], capture.crf) && readNumber(values["segments"], settings.segments)
        && readNumber(values["frames"], settings.frames) && readNumber(values["music-frames"], settings.musicFrames)
        && (to.empty() || readNumber(to, toRow));
    if (!numbersRead || capture.output.empty() || settings.folder.empty() || settings.program.empty()
        || settings.segments < 1 || settings.frames < settings.segments)
        return jobFile() + ": damaged settings";
    // Every command sizes its lists by the count: one the farm never writes
    // is refused before anything is made that large.
    if (settings.segments > MOST_SEGMENTS)
        return jobFile() + ": segments=" + std::to_string(settings.segments) + " is more than the "
            + std::to_string(MOST_SEGMENTS) + " segments a job may have";
    capture.toRow = to.empty() ? std::nullopt : std::optional<int>(toRow);
    capture.noAudio = values["no-audio"] == "1";
    settings.launcher = values["launcher"] == "slurm" ? Launcher::Slurm : Launcher::Local;
    // A job made before the farm asked for GPUs has no such line, and asked for none.
    const std::string& gpus = values["gpus-per-task"];
    settings.gpusPerTask = 0;
    if (!gpus.empty() && (!readNumber(gpus, settings.gpusPerTask) || settings.gpusPerTask < 0))
        return jobFile() + ": damaged settings";
    settings.segmentJobs = words(values["segment-jobs"]);
    settings.joinJob = values["join-job"];
    settings.partition = values["partition"];
    settings.timeLimit = values["time"];
    settings.memory = values["mem"];
    if (!settings.segmentJobs.empty() && settings.segmentJobs.size() != static_cast<std::size_t>(settings.segments))
        return jobFile() + ": damaged settings";
    return "";
}

bool JobFolder::beingWritten(int segment) const
{
    return ::beingWritten(segmentFile(segment));
}
