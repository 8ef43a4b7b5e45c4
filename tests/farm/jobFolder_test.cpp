// The job's settings file: every field read back as written, and a damaged
// one named by its line and column.
#include "jobFolder.h"
#include "results.h"
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

namespace {

// Gives a value to each field that fields() compares, with strings and numbers a careless writer
// or reader would spoil. A field added to the settings needs a value here and a place in fields(),
// or the round trip won't notice when it gets lost.
JobSettings everyField()
{
    JobSettings settings;
    settings.capture.output = "/films/two\nlines \"quoted\".mp4";
    settings.capture.fps = 50;
    settings.capture.width = 1920;
    settings.capture.height = 1080;
    settings.capture.fromRow = 16;
    settings.capture.toRow = 900;
    settings.capture.crf = 0;
    settings.capture.noAudio = true;
    settings.folder = "/demo\nfolder";
    settings.program = "/usr/bin/kelvane-farm";
    settings.segments = 3;
    // Past 32 bits: a reader that cut the number down to them would give back 1705032704.
    settings.frames = 6000000000;
    settings.musicFrames = 123456789;
    settings.launcher = Launcher::Slurm;
    settings.gpusPerTask = 2;
    // As many names as there are segments, since the reader refuses a list of another length
    // unless it is empty.
    settings.segmentJobs = {"77_0", "77_1", "78_2"};
    settings.joinJob = "79";
    settings.partition = "gpu";
    settings.timeLimit = "1:00:00";
    settings.memory = "4G";
    return settings;
}

// Every field of the settings, to compare two at once.
auto fields(const JobSettings& s)
{
    const CaptureOptions& c = s.capture;
    // The tuple holds copies, so it stays valid after the settings change. The launcher goes in as
    // Slurm or not, which tells apart just the two launchers used here.
    return std::tuple(c.output, c.fps, c.width, c.height, c.fromRow, c.toRow, c.crf, c.noAudio, s.folder, s.program,
                      s.segments, s.frames, s.musicFrames, s.launcher == Launcher::Slurm, s.gpusPerTask, s.segmentJobs,
                      s.joinJob, s.partition, s.timeLimit, s.memory);
}

TEST(JobSettingsFile, EveryFieldReadsBackAsWrittenLineBreaksAndAllAndNoEndRowStaysNone)
{
    TempDir dir;
    const JobFolder folder(dir.path());
    JobSettings written = everyField();
    ASSERT_TRUE(succeeded(folder.write(written)));
    Result<JobSettings> read = folder.read();
    ASSERT_TRUE(succeeded(read));
    EXPECT_EQ(fields(*read), fields(written));

    // The second round covers the empty states: a missing end row must not come back as 0 or as
    // the 900 of the first file, and an empty job list is accepted although segments is still 3.
    written.capture.toRow.reset();
    written.launcher = Launcher::Local;
    written.segmentJobs.clear();
    ASSERT_TRUE(succeeded(folder.write(written)));
    read = folder.read();
    ASSERT_TRUE(succeeded(read));
    EXPECT_EQ(fields(*read), fields(written));
}

// A valid job file's text with `line` put in place of the one with that key.
std::string withLine(const std::string& key, const std::string& line)
{
    std::string text = "format = \"kelvane-farm-job 1\"\n"
                       "output = \"/o.mp4\"\nfolder = \"/f\"\nprogram = \"/p\"\n"
                       "fps = 30\nwidth = 64\nheight = 36\nfrom = 0\ncrf = 18\nno-audio = false\n"
                       "segments = 2\nframes = 10\nmusic-frames = 0\nlauncher = \"local\"\n"
                       "segment-jobs = []\njoin-job = \"\"\npartition = \"\"\ntime = \"\"\nmem = \"\"\n";
    // With a line break in front, the first key is found like the others, and "frames" can't match
    // inside "music-frames". Both returns take it off again.
    text = "\n" + text;
    const std::size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos)
        return text.substr(1) + line + "\n";
    const std::size_t end = text.find('\n', at + 1);
    return (text.substr(0, at + 1) + line + text.substr(end)).substr(1);
}

TEST(JobSettingsFile, DamagedSettingsAreNamedByLineAndColumn)
{
    struct Case {
        std::string text;
        std::string problem;  // after "JOBDIR/job.toml:"
    };
    // Columns count from 1 and point at the value: in "segment-jobs = [1, 2]" the bracket is
    // column 16 and the first element 17. An unknown key is placed at its own start, a missing one
    // at 1:1.
    const Case cases[] = {
        {withLine("fps", "fps = \"thirty\""), "5:7: fps is not a whole number"},
        {withLine("segments", "segments = 0"), "11:12: segments = 0 is outside what a job can hold"},
        {withLine("segments", "segments = 20000"),
         "11:12: segments = 20000 is more than the 10000 segments a job may have"},
        {withLine("frames", "frames = 1"), "12:10: fewer frames than segments"},
        {withLine("no-audio", "no-audio = 1"), "10:12: no-audio is not true or false"},
        {withLine("launcher", "launcher = \"ssh\""), "14:12: launcher is neither \"local\" nor \"slurm\""},
        {withLine("segment-jobs", "segment-jobs = [\"1_0\"]"), "15:16: segment-jobs does not name one job per segment"},
        {withLine("segment-jobs", "segment-jobs = [1, 2]"), "15:17: segment-jobs holds something other than a string"},
        {withLine("output", "output = \"\""), "2:10: output is empty"},
        {withLine("colour", "colour = \"red\""), "20:1: unknown key colour"},
        {withLine("format", "format = \"kelvane-farm-job 2\""), "1:10: not a kelvane-farm job file"},
        {withLine("width", "width = "), "6:9: "},
        {withLine("mem", "# no mem"), "1:1: no mem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        const JobFolder folder(dir.path());
        writeFile(folder.jobFile(), c.text);
        const std::string problem = failureTextOf(folder.read());
        const std::string expected = folder.jobFile() + ":" + c.problem;
        // Compares only the beginning, so the width case can stop at "6:9: " and leave the rest of
        // the wording open.
        EXPECT_EQ(problem.substr(0, expected.size()), expected) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
}

}  // namespace
