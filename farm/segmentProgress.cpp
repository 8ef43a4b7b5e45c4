/*
 * Carries a task's progress from the process that draws to those that watch, by way of a small
 * text record of key=value lines. On the drawing side ProgressWriter keeps one SegmentProgress,
 * updates it from framesDrawn and hands it to writeProgress when a write is due. On the watching
 * side readProgress turns the file back into a SegmentProgress, and RenderFigures adds up the
 * segments for the whole render. Time left is 0 when nothing remains and -1 when no rate is known;
 * leftText relies on that sign.
 */
#include "segmentProgress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "farmOptions.h"
#include "progressLine.h"
#include "regularFile.h"
#include "replaceFile.h"
#include "report.h"
#include "wholeNumber.h"

namespace {
constexpr const char* FORMAT = "kelvane-farm-progress 1";
constexpr auto WRITE_PERIOD = std::chrono::seconds(1);
// A record is a few short lines; a host name is at most 255 bytes.
constexpr std::size_t MOST_RECORD_BYTES = 4096;

double wallClock()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string thisHost()
{
    // One byte is held back and the array starts zeroed, because gethostname need not terminate a
    // name it cuts short.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "?";
}
}

double SegmentProgress::rate() const
{
    const double seconds = updated - started;
    return done > 0 && seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
}

double SegmentProgress::secondsLeft() const
{
    // Tested before the rate, so a finished or empty segment gives 0 and not the -1 of an unknown
    // rate.
    if (done >= frames)
        return 0.0;
    return rate() > 0.0 ? static_cast<double>(frames - done) / rate() : -1.0;
}

std::string SegmentProgress::where() const
{
    if (!slurmJob.empty())
        return "node " + host;
    return "host " + host + " pid " + std::to_string(pid);
}

Result<> writeProgress(const std::string& path, const SegmentProgress& progress)
{
    char times[96];
    // Formatted apart from the stream, whose default of six significant digits would turn
    // 1767388000.250 into 1.76739e+09 and lose the differences the rate is made of.
    std::snprintf(times, sizeof times, "started=%.3f\nupdated=%.3f\n", progress.started, progress.updated);
    std::ostringstream text;
    text << FORMAT << "\n"
         << "done=" << progress.done << "\n"
         << "frames=" << progress.frames << "\n"
         << "host=" << progress.host << "\n"
         << "pid=" << progress.pid << "\n"
         << "slurm-job=" << progress.slurmJob << "\n"
         << times;
    // Not synced to the disk: a record lost in a crash is replaced by the
    // next task's, and a sync a second would cost every task on shared storage.
    return replaceFile(path, text.str(), Durability::Unsynced);
}

std::optional<SegmentProgress> readProgress(const std::string& path)
{
    const Result<std::string> text = readRegularFile(path, MOST_RECORD_BYTES);
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    if (!std::getline(in, line) || line != FORMAT)
        return std::nullopt;
    std::map<std::string, std::string> values;
    while (std::getline(in, line)) {
        // Split at the first '=', so a value may contain more of them. Unknown keys are ignored,
        // and of a repeated key the last value counts.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    SegmentProgress read;
    read.host = values["host"];
    read.slurmJob = values["slurm-job"];
    char* end = nullptr;
    // These references stay good while later lookups add missing keys, since a std::map does not
    // move its elements.
    const std::string& started = values["started"];
    const std::string& updated = values["updated"];
    read.started = std::strtod(started.c_str(), &end);
    // Must be worked out before the next strtod overwrites end. The test for empty is needed
    // because strtod on an empty text also stops at a terminator, and a missing key would pass as
    // 0.
    const bool startedRead = !started.empty() && *end == '\0';
    read.updated = std::strtod(updated.c_str(), &end);
    const bool updatedRead = !updated.empty() && *end == '\0';
    if (!readWholeNumber(values["done"], read.done) || !readWholeNumber(values["frames"], read.frames)
        || !readWholeNumber(values["pid"], read.pid) || !startedRead || !updatedRead || read.done < 0
        || read.done > read.frames)
        return std::nullopt;
    return read;
}

ProgressWriter::ProgressWriter(std::string path) : path(std::move(path))
{
    // Slurm names the node a task runs on; a local process names its machine.
    const char* node = std::getenv("SLURMD_NODENAME");
    const char* job = std::getenv("SLURM_ARRAY_JOB_ID");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    record.host = node && *node ? node : thisHost();
    record.pid = static_cast<long>(getpid());
    // The array form comes first because Slurm sets SLURM_JOB_ID for array tasks too. Outside
    // Slurm the field stays empty, which is what where() goes by.
    if (job && *job && task && *task)
        record.slurmJob = std::string(job) + "_" + task;
    else if (const char* id = std::getenv("SLURM_JOB_ID"); id && *id)
        record.slurmJob = id;
}

// The first call must be with done 0, as only that sets the start time the rate is measured from.
// The steady clock spaces the writes, so setting the wall clock neither stalls nor floods them;
// the wall clock goes into the record.
void ProgressWriter::framesDrawn(std::int64_t done, std::int64_t frames)
{
    const auto now = std::chrono::steady_clock::now();
    const double wall = wallClock();
    if (done == 0)
        record.started = wall;
    if (done > 0 && done < frames && now - lastWrite < WRITE_PERIOD)
        return;
    // Set before the write and whatever its outcome, so a failing write is not tried again at
    // every frame either.
    lastWrite = now;
    record.done = done;
    record.frames = frames;
    record.updated = wall;
    const Result<> written = writeProgress(path, record);
    if (!written && !reported) {
        report(Severity::warning, FARM_PROGRAM, written.error().reason + " (the drawing goes on)");
        reported = true;
    }
}

void RenderFigures::addDone(std::int64_t segmentFrames)
{
    done += segmentFrames;
    frames += segmentFrames;
    ++segmentsDone;
    ++segments;
}

// When the sizes differ, the segment counts as a waiting one: its frames join the total but add
// nothing to done or rate.
void RenderFigures::addDrawing(std::int64_t segmentFrames, const SegmentProgress& progress)
{
    // A record of another size is not this segment's (an older job's).
    if (progress.frames == segmentFrames) {
        done += progress.done;
        rate += progress.rate();
    }
    frames += segmentFrames;
    ++segments;
}

void RenderFigures::addWaiting(std::int64_t segmentFrames)
{
    frames += segmentFrames;
    ++segments;
}

// Rates add up because the segments draw side by side. With three segments of 750 frames, one
// done, one at 420 drawing 4 a second and one waiting, 2250 - 1170 = 1080 frames remain, or 270
// seconds.
double RenderFigures::secondsLeft() const
{
    if (done >= frames)
        return 0.0;
    return rate > 0.0 ? static_cast<double>(frames - done) / rate : -1.0;
}

std::string leftText(double seconds)
{
    return seconds < 0.0 ? "?" : clockText(seconds);
}
