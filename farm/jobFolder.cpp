/*
 * Names, makes, swaps and reads the folder that the tasks of one farmed capture share. Creation
 * takes the claim beside the output first, then fill puts in the log folder, the task script and
 * the project copy and writes job.toml at the end. A fresh render goes through the same fill in a
 * hidden sibling folder, which replaceWith then exchanges with the old job. Reading first finishes
 * an exchange that was cut short, then checks types, ranges and the relations between values
 * before it hands out any settings. The path methods only join strings, so they work before the
 * folder exists.
 */
#include "jobFolder.h"

#include "replaceFile.h"
#include "projectSnapshot.h"
#include "regularFile.h"
#include "tomlReading.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// The job file's own "format" key: a folder of another program or version
// is no job this farm reads.
constexpr const char* FORMAT = "kelvane-farm-job 1";
// The settings are three paths and a Slurm id per segment: at most
// MOST_SEGMENTS ids of twenty characters and paths of PATH_MAX stay far
// below this.
constexpr std::size_t MOST_JOB_FILE_BYTES = 1 << 20;

// The number is padded to four digits, so segment 7 with ".mp4" gives "segment-0007.mp4". Numbers
// run up to MOST_SEGMENTS - 1 = 9999, so the names all have the same width and sort in segment
// order.
std::string segmentName(int segment, const char* suffix)
{
    char name[48];
    std::snprintf(name, sizeof name, "segment-%04d%s", segment, suffix);
    return name;
}

// The script every Slurm task runs: its arguments, as given to sbatch, so no
// path is ever put into shell text.
constexpr const char* TASK_SCRIPT = "#!/bin/sh\n"
                                    "# A kelvane-farm task: runs the command sbatch was given after this script.\n"
                                    "exec \"$@\"\n";
}

// The path is kept as given and nothing is touched on disk, so an object can name a folder that is
// still to be made.
JobFolder::JobFolder(std::string path) : dir(std::move(path)) {}

std::string JobFolder::defaultFor(const std::string& output)
{
    return output + ".farm";
}

std::string JobFolder::jobFile() const
{
    return dir + "/job.toml";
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

// "/work/job" gives "/work/.job.fresh". It has to be a sibling of the job folder: replaceWith
// renames it into place, and a rename cannot cross file systems.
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

// The product is taken in 64 bits before the division, so the rounding never adds up: 10 frames in
// 3 segments start at 0, 3 and 6 and end at 10, which makes 3, 3 and 4 frames. Each segment ends
// exactly where the next begins, so no frame is drawn twice or left out.
std::int64_t JobFolder::firstFrame(const JobSettings& settings, int segment)
{
    return static_cast<std::int64_t>(segment) * settings.frames / settings.segments;
}

Result<> JobFolder::create(const JobSettings& settings, const std::string& resRoot)
{
    bool madeEmpty = false;  // the folder was given, empty: it stays
    const std::string claim = defaultFor(settings.capture.output);
    // Both paths are made absolute and normalised first, so "./a.mp4.farm" and "a.mp4.farm" count
    // as one folder. When they are equal the folder is its own claim and no link is made.
    const bool ownFolder = fs::absolute(dir).lexically_normal() != fs::absolute(claim).lexically_normal();
    std::error_code ec;
    // A link left by a job folder that was removed since claims nothing.
    if (fs::is_symlink(fs::symlink_status(claim, ec)) && !fs::exists(claim, ec))
        fs::remove(claim, ec);
    const std::string taken = settings.capture.output + " already has a farm job in " + claim
        + " (see kelvane-farm status; remove it to start again)";
    if (ownFolder) {
        // An early answer that leaves nothing behind. It looks at the link itself, not its target,
        // and does not replace the atomic symlink below, since another process may claim the
        // output in between.
        if (fs::exists(fs::symlink_status(claim, ec)))
            return failed(taken);
        // True when mkdir made nothing. Only an existing empty folder gets past the next check, so
        // after it the flag means that the folder belongs to the user and only its contents may be
        // cleared.
        madeEmpty = mkdir(dir.c_str(), 0777) != 0;
        if (madeEmpty && !(errno == EEXIST && fs::is_empty(dir, ec) && !ec))
            return failed(errno == EEXIST ? "the job folder " + dir + " is not empty"
                                          : "cannot create the job folder " + dir + ": " + std::strerror(errno));
        // symlink fails with EEXIST if anything has that name, so of two jobs started together
        // just one gets the output. The target is absolute because a relative one would be
        // resolved from the claim's folder, not from the working directory.
        if (symlink(fs::absolute(dir).c_str(), claim.c_str()) != 0)
            return failed(errno == EEXIST ? taken : "cannot create " + claim + ": " + std::strerror(errno));
    } else if (mkdir(dir.c_str(), 0777) != 0) {
        // Here the one mkdir both makes the folder and claims the output, so an existing folder
        // means the output is taken, even if it is empty.
        return failed(errno == EEXIST ? taken : "cannot create the job folder " + dir + ": " + std::strerror(errno));
    }
    Result<> filled = fill(settings, resRoot);
    if (!filled) {
        // Nothing half made may stand in the way of the retry.
        for (const auto& entry : fs::directory_iterator(dir, ec))
            fs::remove_all(entry.path(), ec);
        if (!madeEmpty)
            fs::remove(dir, ec);
        // Without a separate folder the claim is dir itself, which has just been removed.
        if (ownFolder)
            fs::remove(claim, ec);
    }
    return filled;
}

// Deletes whatever is at dir without asking, so it must be called on the object for the fresh
// folder, never on the one for the job itself. It needs no claim: the existing one names the job
// folder's path, and that path stays the same after the swap.
Result<> JobFolder::createFresh(const JobSettings& settings, const std::string& resRoot)
{
    std::error_code ec;
    // One left by a fresh start that died is no job: nothing points to it.
    fs::remove_all(dir, ec);
    if (mkdir(dir.c_str(), 0777) != 0)
        return failed("cannot create the folder of the new render " + dir + ": " + std::strerror(errno));
    Result<> filled = fill(settings, resRoot);
    if (!filled)
        fs::remove_all(dir, ec);
    return filled;
}

// Expects an empty folder, as mkdir refuses a logs folder that is already there. The settings must
// stay the last step: finishReplacing takes a job.toml in the fresh folder as proof that
// everything before it is complete. Cleaning up after a failure is left to the caller.
Result<> JobFolder::fill(const JobSettings& settings, const std::string& resRoot) const
{
    if (mkdir((dir + "/logs").c_str(), 0777) != 0)
        return failed("cannot create " + dir + "/logs: " + std::strerror(errno));
    // The script is given execute permission, and its text is the same for every job, since the
    // command reaches it as arguments.
    if (Result<> written = replaceFile(taskScript(), TASK_SCRIPT, Durability::Synced, 0755); !written)
        return written;
    if (Result<> copied = snapshotDemo(resRoot, projectCopy(), projectFiles()); !copied)
        return copied;
    return write(settings);
}

std::string JobFolder::replacedFolder() const
{
    const fs::path path(dir);
    return (path.parent_path() / ("." + path.filename().string() + ".replaced")).string();
}

// Neither object changes its path. After success this one names the new job, and the path of
// `fresh` no longer holds a job to use.
Result<> JobFolder::replaceWith(const JobFolder& fresh) const
{
    std::error_code ec;
    // RENAME_EXCHANGE swaps the two names in one step and needs both folders to exist.
    if (renameat2(AT_FDCWD, fresh.dir.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
        // The old job, now where the fresh one was made.
        fs::remove_all(fresh.dir, ec);
        return {};
    }
    // NFS and other shared file systems cannot swap two folders at once.
    // Two renames then: for a moment JOBDIR is missing while both jobs are
    // whole beside it, and finishReplacing completes a swap cut short there.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return failed("cannot put the new render in place of " + dir + " (" + std::strerror(errno)
                      + "): the old job is kept");
    // A folder cannot be renamed onto one that is not empty, so a leftover from an earlier swap
    // has to go first.
    fs::remove_all(replacedFolder(), ec);
    if (rename(dir.c_str(), replacedFolder().c_str()) != 0)
        return failed("cannot move the old job " + dir + " aside (" + std::strerror(errno) + "): it is kept");
    if (rename(fresh.dir.c_str(), dir.c_str()) != 0) {
        // Kept now, because the rename that puts the old job back may overwrite errno.
        const std::string why = std::strerror(errno);
        rename(replacedFolder().c_str(), dir.c_str());
        return failed("cannot put the new render in place of " + dir + " (" + why + "): the old job is kept");
    }
    // The old job goes only once the new one is in place. An error here is ignored, since the
    // replacement itself has already succeeded.
    fs::remove_all(replacedFolder(), ec);
    return {};
}

void JobFolder::finishReplacing() const
{
    std::error_code ec;
    // These three conditions together describe the moment between the two renames: no job folder,
    // the old job set aside and a fresh one with its settings written. In every other state
    // nothing is done, so read can call this each time.
    if (fs::exists(dir, ec) || !fs::is_directory(replacedFolder(), ec)
        || !fs::is_regular_file(freshFolder() + "/job.toml", ec))
        return;
    // If another process finishes the swap first, the fresh folder is gone, this rename fails and
    // nothing is deleted here.
    if (rename(freshFolder().c_str(), dir.c_str()) == 0)
        fs::remove_all(replacedFolder(), ec);
}

// Empty values are written too, because read demands every key except "to" and "gpus-per-task". A
// key added here must also join the list of known keys in read, or the farm will refuse its own
// file.
Result<> JobFolder::write(const JobSettings& settings) const
{
    const CaptureOptions& capture = settings.capture;
    toml::array jobs;
    for (const std::string& job : settings.segmentJobs)
        jobs.push_back(job);
    toml::table table{
        {"format", FORMAT},
        {"output", capture.output},
        {"folder", settings.folder},
        {"program", settings.program},
        {"fps", capture.fps},
        {"width", capture.width},
        {"height", capture.height},
        {"from", capture.fromRow},
        {"crf", capture.crf},
        {"no-audio", capture.noAudio},
        {"segments", settings.segments},
        {"frames", settings.frames},
        {"music-frames", settings.musicFrames},
        {"launcher", settings.launcher == Launcher::Slurm ? "slurm" : "local"},
        {"gpus-per-task", settings.gpusPerTask},
        {"segment-jobs", std::move(jobs)},
        {"join-job", settings.joinJob},
        {"partition", settings.partition},
        {"time", settings.timeLimit},
        {"mem", settings.memory},
    };
    // No row to end at is no key: TOML has no empty value.
    if (capture.toRow)
        table.insert("to", *capture.toRow);
    std::ostringstream text;
    text << "# A kelvane-farm job's settings, written by kelvane-farm: every task reads them.\n"
         << toml::toml_formatter(table, toml::format_flags::none) << "\n";
    // Whole and renamed, so a task never reads half a file.
    return replaceFile(jobFile(), text.str());
}

namespace {

// Reads the job file's values, the first problem kept with its line and
// column in job.toml.
class JobReader {
public:
    JobReader(std::string path, const toml::table& table) : path(std::move(path)), table(table) {}

    Unexpected<Failure> problem() const { return failed(firstProblem); }

    // Returns false so that a check can end with `return fail(...)` and stop the && chain in read.
    // An empty reason means no problem has been kept yet; later ones do not replace the first.
    bool fail(const toml::source_region& where, const std::string& what)
    {
        if (firstProblem.reason.empty())
            firstProblem = Failure{what, tomlPlace(path, where)};
        return false;
    }

    // Without this, a misspelt optional key would pass as absent: a mistyped "to" would silently
    // drop the end row.
    bool knownKeysOnly(std::initializer_list<std::string_view> known)
    {
        for (const auto& [key, node] : table)
            if (std::find(known.begin(), known.end(), key.str()) == known.end())
                return fail(key.source(), "unknown key " + std::string(key.str()));
        return true;
    }

    // A key the farm always writes; `required` false for one older jobs lack.
    const toml::node* find(std::string_view key, bool required)
    {
        const toml::node* node = table.get(key);
        // A missing key has no place of its own, so the table's is reported.
        if (!node && required)
            fail(table.source(), "no " + std::string(key));
        return node;
    }

    // An absent optional key succeeds and leaves `value` as it was, so the caller sets the default
    // beforehand. The number reader below does the same.
    bool string(std::string_view key, std::string& value, bool required = true, bool nonEmpty = false)
    {
        const toml::node* node = find(key, required);
        if (!node)
            return !required;
        if (!node->is_string())
            return fail(node->source(), std::string(key) + " is not a string");
        value = node->as_string()->get();
        if (nonEmpty && value.empty())
            return fail(node->source(), std::string(key) + " is empty");
        return true;
    }

    template <typename Number>
    bool number(std::string_view key, Number& value, std::int64_t least, bool required = true)
    {
        const toml::node* node = find(key, required);
        if (!node)
            return !required;
        if (!node->is_integer())
            return fail(node->source(), std::string(key) + " is not a whole number");
        // Read at full width and checked before it is narrowed: 3000000000 for an int field is
        // refused instead of turning into another number. A value such as 30.0 is a TOML float and
        // has already been refused above.
        const std::int64_t read = node->as_integer()->get();
        if (read < least || read > std::numeric_limits<Number>::max())
            return fail(node->source(),
                        std::string(key) + " = " + std::to_string(read) + " is outside what a job can hold");
        value = static_cast<Number>(read);
        return true;
    }

    bool boolean(std::string_view key, bool& value)
    {
        const toml::node* node = find(key, true);
        if (!node)
            return false;
        if (!node->is_boolean())
            return fail(node->source(), std::string(key) + " is not true or false");
        value = node->as_boolean()->get();
        return true;
    }

    bool strings(std::string_view key, std::vector<std::string>& values)
    {
        const toml::node* node = find(key, true);
        if (!node)
            return false;
        if (!node->is_array())
            return fail(node->source(), std::string(key) + " is not a list");
        // An empty list is valid. After a wrong item the list is left partly filled, which does no
        // harm because read then returns no settings.
        values.clear();
        for (const toml::node& item : *node->as_array()) {
            if (!item.is_string())
                return fail(item.source(), std::string(key) + " holds something other than a string");
            values.push_back(item.as_string()->get());
        }
        return true;
    }

private:
    std::string path;
    // Held by reference, so the parsed table must outlive the reader.
    const toml::table& table;
    Failure firstProblem;
};

}  // namespace

Result<JobSettings> JobFolder::read() const
{
    // Must come before the file is opened: after a swap cut short there is no job.toml at this
    // path until the fresh folder is moved here.
    finishReplacing();
    JobSettings settings;
    const Result<std::string> text = readRegularFile(jobFile(), MOST_JOB_FILE_BYTES);
    if (!text)
        return failed("cannot read " + jobFile() + ": " + text.error().reason + " (is " + dir + " a farm job folder?)");
    toml::parse_result parsed = toml::parse(*text, jobFile());
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return failed(std::string(error.description()), tomlPlace(jobFile(), error.source()));
    }
    const toml::table& table = parsed.table();
    JobReader reader(jobFile(), table);
    // Another program's TOML file, or another version's job, is no job here.
    const toml::node* format = table.get("format");
    // A format that is not a string falls back to an empty text and is refused as well. This comes
    // before the check for unknown keys, so a foreign file is called foreign and not blamed for
    // its first odd key.
    if (!format || format->value_or(std::string_view()) != FORMAT) {
        reader.fail(format ? format->source() : table.source(), "not a kelvane-farm job file");
        return reader.problem();
    }
    CaptureOptions& capture = settings.capture;
    std::string launcher;
    int toRow = 0;
    const bool toGiven = table.contains("to");
    // A job made before the farm asked for GPUs has no such key, and asked for none.
    settings.gpusPerTask = 0;
    // The chain stops at the first problem, which is the one reported. Output, folder and program
    // may not be empty, while the job ids and the sbatch options may, as a local run has none.
    const bool read
        = reader.knownKeysOnly({"format",    "output",       "folder",   "program",       "fps",          "width",
                                "height",    "from",         "to",       "crf",           "no-audio",     "segments",
                                "frames",    "music-frames", "launcher", "gpus-per-task", "segment-jobs", "join-job",
                                "partition", "time",         "mem"})
        && reader.string("output", capture.output, true, true) && reader.string("folder", settings.folder, true, true)
        && reader.string("program", settings.program, true, true) && reader.number("fps", capture.fps, 1)
        && reader.number("width", capture.width, 1) && reader.number("height", capture.height, 1)
        && reader.number("from", capture.fromRow, 0) && reader.number("to", toRow, 0, false)
        && reader.number("crf", capture.crf, 0) && reader.boolean("no-audio", capture.noAudio)
        && reader.number("segments", settings.segments, 1) && reader.number("frames", settings.frames, 1)
        && reader.number("music-frames", settings.musicFrames, 0) && reader.string("launcher", launcher)
        && reader.number("gpus-per-task", settings.gpusPerTask, 0, false)
        && reader.strings("segment-jobs", settings.segmentJobs) && reader.string("join-job", settings.joinJob)
        && reader.string("partition", settings.partition) && reader.string("time", settings.timeLimit)
        && reader.string("mem", settings.memory);
    if (!read)
        return reader.problem();
    // Every command sizes its lists by the count: one the farm never writes
    // is refused before anything is made that large.
    if (settings.segments > MOST_SEGMENTS) {
        // The chain above has required this key, so get cannot return null here; the same holds
        // for the keys looked up below.
        reader.fail(table.get("segments")->source(),
                    "segments = " + std::to_string(settings.segments) + " is more than the "
                        + std::to_string(MOST_SEGMENTS) + " segments a job may have");
        return reader.problem();
    }
    // Otherwise some segments would be empty: 2 frames in 3 segments start at 0, 0 and 1, so
    // segment 0 would have nothing to draw.
    if (settings.frames < settings.segments) {
        reader.fail(table.get("frames")->source(), "fewer frames than segments");
        return reader.problem();
    }
    if (launcher != "slurm" && launcher != "local") {
        reader.fail(table.get("launcher")->source(), "launcher is neither \"local\" nor \"slurm\"");
        return reader.problem();
    }
    // Either no segment has a job id or each has one, because inspectJob indexes this list by
    // segment number.
    if (!settings.segmentJobs.empty() && settings.segmentJobs.size() != static_cast<std::size_t>(settings.segments)) {
        reader.fail(table.get("segment-jobs")->source(), "segment-jobs does not name one job per segment");
        return reader.problem();
    }
    // toRow is 0 both for "to = 0" and for no key at all, so the key's presence decides between a
    // real end row and none.
    capture.toRow = toGiven ? std::optional<int>(toRow) : std::nullopt;
    settings.launcher = launcher == "slurm" ? Launcher::Slurm : Launcher::Local;
    return settings;
}

bool JobFolder::beingWritten(int segment) const
{
    // The :: is needed: the member of the same name hides the free function, which takes a path
    // and not a segment number.
    return ::beingWritten(segmentFile(segment));
}
