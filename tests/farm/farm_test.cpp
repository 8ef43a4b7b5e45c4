// kelvane-farm end to end: the real program, its segments drawn by its own
// processes, its output decoded with ffmpeg and held against a single
// kelvane-capture of the same range.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audioFormat.h"
#include "media.h"
#include "ownResources.h"
#include "process.h"
#include "programs.h"
#include "replaceFile.h"
#include "scratchProject.h"
#include "slurm.h"
#include "sync.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// 35 rows of the drop at 30 fps: 46 frames, the music loud, so a segment
// whose spectrum bands started cold would show it.
const std::vector<std::string> RANGE = {"--size", "320x180", "--fps", "30", "--from", "505", "--to", "540"};
// Frames count from 0, so the last is 45. Four segments split them as 0-10, 11-22, 23-33 and
// 34-45, that is 11 + 12 + 11 + 12. The tests below spell out these ranges, the total 46 and the
// refused count 47 as literals, so a change to RANGE must be carried into them as well.
constexpr int FRAMES = 46;

// 2,300 rows at 1080p, 3,000 frames: long enough to be read while it
// draws, and to be stopped long before its end, on a machine of many cores.
std::vector<std::string> longRun(int segments, const std::string& output)
{
    return {"run",  "--segments", std::to_string(segments), "-j", "2", "--size", "1920x1080", "--fps", "30", "--to",
            "2300", output};
}

ProgramRun runProgram(const std::string& binary, const std::vector<std::string>& arguments,
                      const std::string& folder = DEMO_DIR)
{
    return runHeadless(binary, arguments, folder, 900s);
}

ProgramRun farm(const std::vector<std::string>& arguments, const std::string& binary = FARM_BINARY,
                const std::string& folder = DEMO_DIR)
{
    return runProgram(binary, arguments, folder);
}

// Takes the first list by value, so RANGE and the other constants stay as they are. Nested calls
// append from the inside out: with(with({"run"}, RANGE), {file}) gives the command, then the
// range, then the output as the last argument.
std::vector<std::string> with(std::vector<std::string> list, const std::vector<std::string>& more)
{
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A file's identity: a rewritten file gets another inode or time.
std::pair<ino_t, std::int64_t> identity(const std::string& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    // Seconds and nanoseconds are joined into one count of nanoseconds: 2 s and 5 ns give
    // 2000000005. Two writes within the same second therefore still differ, as far as the file
    // system's clock resolves them.
    return {info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// The processes writing segments now, from the temporary names they write
// under (replaceFile.h), made as their drawing starts.
std::vector<pid_t> segmentWriters(const std::string& job)
{
    std::vector<pid_t> writers;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(job, ec)) {
        const std::string name = entry.path().filename();
        for (int k = 0; k < 100; ++k) {
            char segment[32];
            std::snprintf(segment, sizeof segment, "/segment-%04d.mp4", k);
            const pid_t writer = temporaryWriter(name, job + segment);
            if (writer > 0)
                writers.push_back(writer);
        }
    }
    return writers;
}

// One single capture of the range per quality, made once for the suite.
class FarmedCapture : public testing::Test {
protected:
    // The folder outlives the single tests, so a capture made by one can be reused by the next; it
    // goes away with the suite.
    static void SetUpTestSuite() { references = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { references.reset(); }

    static std::string reference(const std::string& name, const std::vector<std::string>& quality)
    {
        const std::string file = references->file(name);
        if (!fs::exists(file)) {
            const ProgramRun made = runProgram(CAPTURE_BINARY, with(with(RANGE, quality), {file}));
            EXPECT_EQ(made.status, 0) << made.err;
        }
        return file;
    }

    static std::unique_ptr<TempDir> references;
    TempDir out;
};
std::unique_ptr<TempDir> FarmedCapture::references;

TEST_F(FarmedCapture, RunInSegmentsEqualsASingleCapture)
{
    struct Case {
        std::string name;
        std::vector<std::string> quality;
        bool samePictures;  // lossless: the decoded pictures too; else their times
    };
    const Case cases[] = {
        {"lossless.mp4", {"--crf", "0"}, true},
        {"default.mkv", {}, false},
    };
    for (const Case& c : cases) {
        const std::string single = reference(c.name, c.quality);
        const std::string farmed = out.file(c.name);
        const ProgramRun run
            = farm(with(with({"run", "--segments", "4", "-j", "2"}, with(RANGE, c.quality)), {farmed}));
        ASSERT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_NE(run.err.find(farmed + ": 46 frames in 4 segments"), std::string::npos) << run.err;

        EXPECT_EQ(frameTimes(farmed).size(), static_cast<std::size_t>(FRAMES)) << c.name;
        EXPECT_EQ(frameTimes(farmed), frameTimes(single)) << c.name;
        const std::string sound = decodedSound(farmed);
        EXPECT_GT(sound.size(), size_t{audioFormat::SAMPLE_RATE} * audioFormat::CHANNELS * sizeof(float))
            << c.name << ": no sound";
        EXPECT_TRUE(sound == decodedSound(single)) << c.name << ": the sound differs";
        if (c.samePictures) {
            const std::string pictures = decodedPictures(farmed);
            EXPECT_EQ(pictures.size(), 320u * 180 * 3 / 2 * FRAMES);
            EXPECT_TRUE(pictures == decodedPictures(single)) << "the pictures differ";
        }
    }
}

// The settings are TOML, whose strings hold any character: an output whose
// name has a line break farms like any other, and its job reads back. Its job
// folder must have none (the shaders are built from the copy in it).
TEST_F(FarmedCapture, OutputWithALineBreakInItsNameIsFarmedAndItsJobReadsBack)
{
    const std::string output = out.file("two\nlines.mkv");
    const std::string job = out.file("job");
    const ProgramRun run = farm(with(with({"run", "--segments", "2", "-j", "2", "--job-dir", job}, RANGE), {output}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(frameTimes(output), frameTimes(reference("default.mkv", {})));
    const ProgramRun status = farm({"status", job});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("join\tdone"), std::string::npos) << status.out;
}

TEST_F(FarmedCapture, StatusNamesLostSegmentsAndResumeRedoesThemAlone)
{
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    ASSERT_EQ(farm(with(with({"run", "--segments", "4", "-j", "2", "--crf", "0"}, RANGE), {output})).status, 0);

    // A task that died leaves no segment; a damaged file is not a segment.
    fs::remove(job + "/segment-0001.mp4");
    const std::string damaged = job + "/segment-0002.mp4";
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    fs::remove(output);
    const auto kept0 = identity(job + "/segment-0000.mp4");
    const auto kept3 = identity(job + "/segment-0003.mp4");

    ProgramRun status = farm({"status", job});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("segment 0\tframes 0-10\tdone and verified"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("segment 1\tframes 11-22\tmissing"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("segment 2\tframes 23-33\tdamaged"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("join\tnot started"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("render\t23/46 frames\t0.0 fps\tleft ?\tsegments 2/4 done\n"), std::string::npos)
        << status.out;

    // The join, short of two segments, ends before it starts and names them.
    const ProgramRun joined = farm({"join", job});
    EXPECT_EQ(joined.status, 1) << joined.err;
    EXPECT_EQ(lineCount(joined.err), 1u) << joined.err;
    EXPECT_NE(joined.err.find("not joined: segment 1 is missing; segment 2 is damaged ("), std::string::npos)
        << joined.err;
    EXPECT_FALSE(fs::exists(output));

    const ProgramRun resumed = farm({"resume", job});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("running again segments 1 2\n"), std::string::npos) << resumed.err;
    EXPECT_EQ(identity(job + "/segment-0000.mp4"), kept0) << "a whole segment was drawn again";
    EXPECT_EQ(identity(job + "/segment-0003.mp4"), kept3) << "a whole segment was drawn again";
    const std::string single = reference("lossless.mp4", {"--crf", "0"});
    EXPECT_TRUE(decodedPictures(output) == decodedPictures(single)) << "the pictures differ";
    EXPECT_TRUE(decodedSound(output) == decodedSound(single)) << "the sound differs";

    status = farm({"status", job});
    EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 6) << status.out;
    EXPECT_NE(status.out.find("render\t46/46 frames\t0.0 fps\tleft 0:00\tsegments 4/4 done\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("join\tdone"), std::string::npos) << status.out;
    EXPECT_EQ(farm({"resume", job}).err, "kelvane-farm: nothing to do: " + output + " is written\n");
}

TEST_F(FarmedCapture, StoppedRunLeavesOnlyWholeSegmentsAndAnEarlierOutputUntouched)
{
    const std::string output = out.file("clip.mp4");
    writeFile(output, "an earlier video");
    Process run(with({FARM_BINARY}, longRun(2, output)), headless(DEMO_DIR));
    const std::string job = output + ".farm";
    // Both segments are being drawn once both write their files: a log's
    // first progress line comes only after seconds, when an idle machine may
    // have drawn most of a segment.
    auto drawing = [&] { return segmentWriters(job).size() == 2; };
    waitUntil([&] { return drawing() || !run.running(); }, 300s);
    ASSERT_TRUE(drawing()) << run.standardError();
    ASSERT_EQ(kill(run.processId(), SIGTERM), 0);
    ASSERT_EQ(run.waitForExit(120s), 130) << run.standardError();
    EXPECT_NE(run.standardError().find("interrupted"), std::string::npos) << run.standardError();

    EXPECT_EQ(readFile(output), "an earlier video");
    for (const auto& [path, bytes] : treeContents(job)) {
        const std::string name = fs::path(path).filename();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << path << " was left behind";
        EXPECT_EQ(name.find(".mp4"), std::string::npos) << path << " counts as a segment but is not whole";
    }
    const ProgramRun status = farm({"status", job});
    EXPECT_NE(status.out.find("segment 0\tframes 0-1499\tmissing"), std::string::npos) << status.out;
}

// FFmpeg and x264 say nothing of their own, in the run's lines (the join's
// muxer and sound encoder) nor in a segment's log (its picture encoder).
TEST_F(FarmedCapture, RunAndSegmentLogsHoldOnlyTheFarmsOwnLines)
{
    const std::string output = out.file("clip.mp4");
    const ProgramRun run = farm(with(with({"run", "--segments", "2", "-j", "2"}, RANGE), {output}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(foreignLines(run.err, {"kelvane-farm: ", "frame "}), "");
    for (const char* log : {"segment-0000.log", "segment-0001.log"}) {
        const std::string text = readFile(output + ".farm/logs/" + log);
        EXPECT_NE(text.find("kelvane-farm: "), std::string::npos) << log << " is not the segment's log";
        EXPECT_EQ(foreignLines(text, {"[shader] ", "kelvane-farm: ", "frame "}), "") << log;
    }
}

// Each segment task encodes as the capture does, without transparent huge
// pages for x264's frames.
TEST(Farm, SegmentTasksEncodeWithTransparentHugePagesOff)
{
    if (processStatus(getpid(), "THP_enabled") != "1")
        GTEST_SKIP() << "this test runs with transparent huge pages off already, and the farm would inherit that";
    TempDir out;
    const std::string output = out.file("long.mp4");
    const std::string job = output + ".farm";
    Process run(with({FARM_BINARY}, longRun(2, output)), headless(DEMO_DIR));
    auto drawing = [&] { return segmentWriters(job).size() == 2; };
    waitUntil([&] { return drawing() || !run.running(); }, 300s);
    ASSERT_TRUE(drawing()) << run.standardError();
    for (pid_t writer : segmentWriters(job))
        EXPECT_EQ(processStatus(writer, "THP_enabled"), "0") << "segment task " << writer;
    ASSERT_EQ(kill(run.processId(), SIGTERM), 0);
    EXPECT_TRUE(run.waitForExit(120s).has_value()) << run.standardError();
}

// The first frames done that a line shows as "frame N/3000" (the progress
// line) or "N/3000 frames" (status), and the time left after it; -1 and ""
// when no such line is there.
struct Reading {
    long long done = -1;
    std::string left;
};

Reading readingOf(const std::string& text, const std::regex& pattern)
{
    std::smatch match;
    if (!std::regex_search(text, match, pattern))
        return {};
    return {std::stoll(match[1]), match[2]};
}

// status's line for the whole render.
Reading renderReading(const std::string& status)
{
    static const std::regex RENDER(R"(\nrender\t(\d+)/3000 frames\t[0-9.]+ fps\tleft ([^\t]+)\t)");
    return readingOf("\n" + status, RENDER);
}

bool showsTimeLeft(const Reading& reading)
{
    static const std::regex CLOCK(R"(\d+:\d\d(:\d\d)?)");
    return std::regex_match(reading.left, CLOCK);
}

// The segments' records give status and the run's log their figures: two
// readings of each, taken while the run draws, show the frames done rise
// and a time left; status says where each segment runs, and the process it
// names is that segment's.
TEST(Farm, StatusAndTheLogOfARunShowFramesDoneRisingAndATimeLeft)
{
    TempDir out;
    const std::string output = out.file("long.mp4");
    const std::string job = output + ".farm";
    Process run(with({FARM_BINARY}, longRun(2, output)), headless(DEMO_DIR));

    std::string shown;
    Reading first;
    ASSERT_TRUE(waitUntil(
        [&] {
            shown = farm({"status", job}).out;
            first = renderReading(shown);
            return first.done > 0 && first.done < 3000 && showsTimeLeft(first);
        },
        300s))
        << shown << run.standardError();
    Reading second;
    ASSERT_TRUE(waitUntil(
        [&] {
            shown = farm({"status", job}).out;
            second = renderReading(shown);
            return second.done > first.done && showsTimeLeft(second);
        },
        300s))
        << shown;
    // A segment drawing names this machine and its own process, which is
    // still that segment's task or has just written its file.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::regex RUNNING(
        R"(\nsegment (\d)\tframes \d+-\d+\trunning\t\d+/1500 frames\t[0-9.]+ fps\tleft [0-9:]+\ton host )"
        + std::string(host) + R"( pid (\d+)\n)");
    const std::string lines = "\n" + shown;
    std::smatch where;
    ASSERT_TRUE(std::regex_search(lines, where, RUNNING) || second.done == 3000) << shown;
    if (!where.empty()) {
        const std::string command = readFile("/proc/" + where[2].str() + "/cmdline");
        const std::string file = job + "/segment-000" + where[1].str() + ".mp4";
        EXPECT_TRUE(command.find(std::string("segment") + '\0' + job + '\0' + where[1].str()) != std::string::npos
                    || fs::exists(file))
            << where[0] << " runs " << command;
    }

    // Without a terminal: plain lines, every few seconds.
    static const std::regex LOGGED(
        R"(\nframe (\d+)/3000  [0-9.]+ fps  elapsed [0-9:]+  left ([^ ]+)  segments \d/2 done, \d running\n)");
    Reading logged;
    ASSERT_TRUE(waitUntil(
        [&] {
            logged = readingOf(run.standardError(), LOGGED);
            return logged.done >= 0;
        },
        300s))
        << run.standardError();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string rest = run.standardError();
            Reading latest;
            for (std::smatch match; std::regex_search(rest, match, LOGGED); rest = "\n" + match.suffix().str())
                latest = {std::stoll(match[1]), match[2]};
            return latest.done > logged.done && showsTimeLeft(latest);
        },
        300s))
        << run.standardError();
    EXPECT_EQ(run.standardError().find('\r'), std::string::npos) << run.standardError();

    kill(run.processId(), SIGTERM);
    EXPECT_TRUE(run.waitForExit(120s).has_value());
}

// A tmux session of its own (its own server) running one command line in
// its pane, seen through capture-pane as a person at a terminal sees it.
class TmuxPane {
public:
    explicit TmuxPane(const std::string& commandLine) : server("kelvane-farm-test-" + std::to_string(getpid()))
    {
        tmux("new-session -d -s farm -x 200 -y 50 " + shellQuoted(commandLine)
             + " \\; set-option -t farm remain-on-exit on");
    }
    ~TmuxPane() { tmux("kill-server"); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    std::string screen() const { return tmux("capture-pane -p -t farm"); }
    void keys(const std::string& names) const { tmux("send-keys -t farm " + names); }
    bool exited() const { return tmux("list-panes -t farm -F '#{pane_dead}'").find('1') != std::string::npos; }

private:
    std::string tmux(const std::string& arguments) const
    {
        return runCommand("tmux -L " + server + " -f /dev/null " + arguments + " 2>&1");
    }

    std::string server;
};

std::vector<std::string> linesWith(const std::string& screen, const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// On a terminal the whole render's progress is one line, rewritten in
// place: a segment's end is told on a line of its own above it, and Ctrl-C
// leaves the line where it stood with the farm's last word under it.
TEST(Farm, ProgressOfARunOnATerminalIsOneLineRewrittenInPlace)
{
    TempDir out;
    const std::string output = out.file("long.mp4");
    std::string commandLine = "cd " + shellQuoted(DEMO_DIR) + " && exec env -u DISPLAY " + FARM_BINARY;
    for (const std::string& argument : longRun(4, output))
        commandLine += " " + shellQuoted(argument);
    TmuxPane pane(commandLine);

    static const std::regex LINE(
        R"(frame (\d+)/3000  [0-9.]+ fps  elapsed [0-9:]+  left ([^ ]+)  segments (\d)/4 done, \d running)");
    auto progressOf = [](const std::string& screen) {
        const std::vector<std::string> lines = linesWith(screen, "frame ");
        return lines.size() == 1 ? readingOf(lines.front(), LINE) : Reading{};
    };
    std::string screen;
    Reading first;
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = pane.screen();
            first = progressOf(screen);
            return first.done > 0 && first.done < 3000 && showsTimeLeft(first);
        },
        300s))
        << screen;
    // The first pair of segments ends at half the frames.
    Reading later;
    ASSERT_TRUE(waitUntil(
        [&] {
            screen = pane.screen();
            later = progressOf(screen);
            return later.done > first.done && !linesWith(screen, " done in ").empty() && !pane.exited();
        },
        300s))
        << screen;
    const std::size_t ended = screen.find("kelvane-farm: segment ");
    const std::size_t progress = screen.find("frame ");
    EXPECT_LT(ended, progress) << "a segment's end is not above the progress line:\n" << screen;
    EXPECT_EQ(linesWith(screen, "frame ").size(), 1u) << screen;

    pane.keys("C-c");
    ASSERT_TRUE(waitUntil([&] { return pane.exited(); }, 120s)) << pane.screen();
    screen = pane.screen();
    EXPECT_EQ(linesWith(screen, "frame ").size(), 1u) << screen;
    const std::vector<std::string> last = linesWith(screen, "kelvane-farm: interrupted");
    ASSERT_EQ(last.size(), 1u) << screen;
    EXPECT_EQ(last.front().rfind("kelvane-farm: interrupted", 0), 0u) << "not on a line of its own: " << screen;
    EXPECT_LT(screen.find("frame "), screen.find("kelvane-farm: interrupted")) << screen;
}

// The job ids submit prints: "segments: job array 12 (4 tasks)" and "join: job 13".
std::string printedId(const std::string& out, const std::string& label)
{
    const std::size_t at = out.find(label);
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + label.size();
    return out.substr(start, out.find_first_not_of("0123456789", start) - start);
}

TEST_F(FarmedCapture, SubmittedToSlurmEqualsASingleCapture)
{
    if (!slurmAvailable())
        GTEST_SKIP() << "no Slurm cluster: run under tools/with-slurm";
    const std::string farmed = out.file("lossless.mp4");
    const ProgramRun submitted
        = farm(with(with({"submit", "--segments", "4", "--wait", "--crf", "0"}, RANGE), {farmed}));
    ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    EXPECT_NE(submitted.out.find("job folder: " + farmed + ".farm"), std::string::npos) << submitted.out;
    // Without a terminal --wait's progress comes as plain lines, the last at the end.
    EXPECT_NE(("\n" + submitted.err).find("\nframe 46/46 "), std::string::npos) << submitted.err;
    EXPECT_NE(submitted.err.find("segments 4/4 done, 0 running, 0 pending, join "), std::string::npos) << submitted.err;
    EXPECT_EQ(submitted.err.find('\r'), std::string::npos) << submitted.err;
    // A Slurm task's record names the node it ran on and its task.
    const std::string node = runCommand("sinfo --noheader --format=%N");
    const std::string record = readFile(farmed + ".farm/segment-0003.progress");
    EXPECT_NE(record.find("\ndone=12\nframes=12\nhost=" + node.substr(0, node.find('\n')) + "\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("\nslurm-job=" + printedId(submitted.out, "segments: job array ") + "_3\n"),
              std::string::npos)
        << record;
    const std::string single = reference("lossless.mp4", {"--crf", "0"});
    EXPECT_TRUE(decodedPictures(farmed) == decodedPictures(single)) << "the pictures differ";
    EXPECT_TRUE(decodedSound(farmed) == decodedSound(single)) << "the sound differs";
    const ProgramRun status = farm({"status", farmed + ".farm"});
    EXPECT_NE(status.out.find("segment 3\tframes 34-45\tdone and verified"), std::string::npos) << status.out;
}

// Keeps the cluster's nodes from starting any task while it lives.
class DrainedNodes {
public:
    DrainedNodes() : nodes(runCommand("sinfo --noheader --format=%N"))
    {
        // sinfo prints a line per partition and node state, so the same nodes may be listed more
        // than once; the first line is kept.
        nodes = nodes.substr(0, nodes.find('\n'));
        // scontrol prints nothing when it succeeds. With its error output joined in, an empty
        // answer means the nodes are drained, and any message leaves the object not ok.
        drained = !nodes.empty()
            && runCommand("scontrol update NodeName=" + nodes + " State=DRAIN Reason=held-by-a-test 2>&1").empty();
    }
    // Runs also when an assertion leaves the test early; otherwise the nodes would stay drained
    // and the jobs of later tests would wait in vain.
    ~DrainedNodes() { resume(); }
    DrainedNodes(const DrainedNodes&) = delete;
    DrainedNodes& operator=(const DrainedNodes&) = delete;
    bool ok() const { return drained; }
    void resume()
    {
        if (drained)
            runCommand("scontrol update NodeName=" + nodes + " State=RESUME");
        // Makes a second call do nothing, so a test may resume the nodes itself and the destructor
        // does not repeat it.
        drained = false;
    }

private:
    std::string nodes;
    bool drained = false;
};

// A job of four segments submitted to Slurm: the job array's id and the join's.
struct Submitted {
    // Kept as text, since it is used to build task names: task 3 of array 12 is "12_3". Empty if
    // submit did not print it.
    std::string array;
    std::string join;
};

Submitted submitInFourSegments(const std::string& output, const std::vector<std::string>& quality)
{
    const ProgramRun submitted = farm(with(with(with({"submit", "--segments", "4"}, quality), RANGE), {output}));
    EXPECT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    return {printedId(submitted.out, "segments: job array "), printedId(submitted.out, "join: job ")};
}

// The other tasks write their segments; the join, short of one, is cancelled by Slurm.
void expectJoinCancelledOnceTheOthersFinish(const Submitted& submitted, std::initializer_list<int> others,
                                            const std::string& job)
{
    // The awaited states include the failures, so a task that goes wrong is reported at once with
    // its log instead of after ten minutes. An ASSERT here leaves this function, not the test that
    // called it.
    for (int k : others)
        ASSERT_EQ(
            slurmAwaitState(submitted.array + "_" + std::to_string(k), {"COMPLETED", "FAILED", "CANCELLED"}, 600s),
            "COMPLETED")
            << k << ": " << readFile(job + "/logs/segment-000" + std::to_string(k) + ".log");
    EXPECT_EQ(slurmAwaitState(submitted.join, {"CANCELLED", "COMPLETED", "FAILED"}, 60s), "CANCELLED")
        << "the join ran without the cancelled segment: " << readFile(job + "/logs/join.log");
}

// Slurm keeps no record of an array task cancelled before it ran, and drops
// it from a dependency that names it: the join must still be cancelled,
// status must call the segment cancelled, not missing, a join started by
// hand must end at once naming it, and resume must draw it.
TEST_F(FarmedCapture, SlurmTaskCancelledWhilePendingFailsTheJoinAndIsNamed)
{
    if (!slurmAvailable())
        GTEST_SKIP() << "no Slurm cluster: run under tools/with-slurm";
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    DrainedNodes held;
    ASSERT_TRUE(held.ok()) << "cannot drain the cluster's node";
    const Submitted submitted = submitInFourSegments(output, {});
    ASSERT_FALSE(submitted.array.empty() || submitted.join.empty());

    const std::string lost = submitted.array + "_3";
    ASSERT_EQ(slurmJobState(lost), "PENDING");
    runCommand("scancel " + lost);
    ASSERT_TRUE(waitUntil([&] { return slurmJobState(lost).empty(); }, 60s)) << slurmJobState(lost);
    held.resume();
    expectJoinCancelledOnceTheOthersFinish(submitted, {0, 1, 2}, job);
    EXPECT_FALSE(fs::exists(output));

    const ProgramRun status = farm({"status", job});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("segment 3\tframes 34-45\tcancelled (while pending: gone from Slurm's queue)"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("segment 2\tframes 23-33\tdone and verified"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("join\tfailed (CANCELLED)"), std::string::npos) << status.out;

    const ProgramRun joined = farm({"join", job});
    EXPECT_EQ(joined.status, 1) << joined.err;
    EXPECT_EQ(joined.err,
              "kelvane-farm: not joined: segment 3 is missing (kelvane-farm resume " + job + " draws it again)\n");
    EXPECT_FALSE(fs::exists(output));

    const ProgramRun resumed = farm({"resume", job, "--wait"});
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("running again segment 3\n"), std::string::npos) << resumed.err;
    EXPECT_EQ(frameTimes(output).size(), static_cast<std::size_t>(FRAMES));
}

TEST_F(FarmedCapture, CancelledSlurmTaskIsNamedAndResumeRedoesItAlone)
{
    if (!slurmAvailable())
        GTEST_SKIP() << "no Slurm cluster: run under tools/with-slurm";
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    const Submitted submitted = submitInFourSegments(output, {"--crf", "0"});
    ASSERT_FALSE(submitted.array.empty() || submitted.join.empty());

    // The first task is cancelled as soon as it runs: its segment is never
    // written, and the join, which needs it, is cancelled by Slurm.
    const std::string lost = submitted.array + "_0";
    ASSERT_EQ(slurmAwaitState(lost, {"RUNNING", "COMPLETED", "FAILED", "CANCELLED"}, 600s), "RUNNING");
    runCommand("scancel " + lost);
    EXPECT_EQ(slurmAwaitState(lost, {"CANCELLED", "COMPLETED", "FAILED"}, 60s), "CANCELLED");
    expectJoinCancelledOnceTheOthersFinish(submitted, {1, 2, 3}, job);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(job + "/segment-0000.mp4"));

    ProgramRun status = farm({"status", job});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("segment 0\tframes 0-10\tfailed (CANCELLED)"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("segment 3\tframes 34-45\tdone and verified"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("join\tfailed (CANCELLED)"), std::string::npos) << status.out;

    std::vector<std::pair<ino_t, std::int64_t>> kept;
    for (int k = 1; k < 4; ++k)
        kept.push_back(identity(job + "/segment-000" + std::to_string(k) + ".mp4"));
    const ProgramRun resumed = farm({"resume", job, "--wait"});
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.err.find("running again segment 0\n"), std::string::npos) << resumed.err;
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(identity(job + "/segment-000" + std::to_string(k) + ".mp4"), kept[static_cast<std::size_t>(k - 1)])
            << "segment " << k << " was drawn again";

    const std::string single = reference("lossless.mp4", {"--crf", "0"});
    EXPECT_EQ(frameTimes(output).size(), static_cast<std::size_t>(FRAMES));
    EXPECT_TRUE(decodedPictures(output) == decodedPictures(single)) << "the pictures differ";
    EXPECT_TRUE(decodedSound(output) == decodedSound(single)) << "the sound differs";
    status = farm({"status", job});
    EXPECT_NE(status.out.find("segment 0\tframes 0-10\tdone and verified"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("join\tdone"), std::string::npos) << status.out;
}

TEST_F(FarmedCapture, BadInputIsRefusedWithStatusTwoBeforeAnythingIsMade)
{
    const std::string clip = out.file("clip.mp4");
    const std::string taken = out.file("taken.mp4");
    fs::create_directory(taken + ".farm");
    writeFile(taken + ".farm/job.toml", "not = \"a job\"\n");
    const auto before = treeContents(out.path());
    // The jobs the cluster knows, finished ones included, whose batch script
    // lies in this test's folder, where every job folder here would be: a
    // refused submit adds none. Other tests' jobs come and go meanwhile, and
    // squeue lists them in no fixed order.
    auto queue = [this] {
        if (!slurmAvailable())
            return std::string();
        std::istringstream listed(runCommand("squeue -h --states=all -o '%i %o'"));
        std::string ours;
        for (std::string line; std::getline(listed, line);)
            if (line.find(out.path()) != std::string::npos)
                ours += line + "\n";
        return ours;
    };
    const std::string queued = queue();

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"render", clip}, "unknown command 'render'"},
        {{"run", "--segments", "0", clip}, "--segments: '0' is below 1"},
        {with(with({"run", "--segments", "47"}, RANGE), {clip}), "--segments 47 is more than the 46 frames"},
        {{"submit", "--segments", "two", clip}, "--segments: 'two' is not a whole number"},
        {{"run", "-j", "0", clip}, "-j: '0' is below 1"},
        {{"submit", "-j", "2", clip}, "unknown option '-j'"},
        {{"run", "--partition", "gpu", clip}, "unknown option '--partition'"},
        {{"submit", "--partition", "", clip}, "--partition: '' is not a value"},
        {{"submit", "--mem", "--wait", clip}, "--mem: '--wait' is not a value"},
        {{"submit", "--gpus-per-task", "0", clip}, "--gpus-per-task: '0' is below 1"},
        {{"submit", "--gpus-per-task", "one", clip}, "--gpus-per-task: 'one' is not a whole number"},
        {{"run", "--gpus-per-task", "1", clip}, "unknown option '--gpus-per-task'"},
        {{"submit", "--device", "0", clip}, "--device: the farm's tasks draw on the GPU Slurm gives them"},
        {{"run", "--list-devices", clip}, "--list-devices: the farm's tasks draw on the GPU Slurm gives them"},
        {{"run", "--fps", "0", clip}, "--fps: '0' is not within"},
        {{"submit", "--size", "321x180", clip}, "width and height must be even"},
        {{"run", "--from", "100000", clip}, "--from 100000 is past the music's end"},
        {{"submit", "--png", out.file("frames")}, "--png: the farm writes a video"},
        {{"run", out.file("clip.avi")}, "unknown video type"},
        {{"submit", "--to", "50"}, "no output given"},
        {{"run", "--to", "50", taken}, taken + " already has a farm job"},
        {{"submit", "--to", "50", "--job-dir", out.file("elsewhere"), taken}, taken + " already has a farm job"},
        {{"status"}, "status needs a job folder"},
        {{"status", out.path(), "again"}, "unexpected 'again'"},
        {{"resume", taken + ".farm", "--segments", "2"}, "unknown option '--segments' for resume"},
        {{"run", "--wait", clip}, "unknown option '--wait' for run"},
        {{"status", out.path()}, "is " + out.path() + " a farm job folder?"},
        {{"resume", taken + ".farm"}, "not a kelvane-farm job file"},
        {{"run", out.file("two\nlines.mp4")}, "has a line break, which the shaders of its copy"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = farm(c.arguments);
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "said: " << run.err;
        EXPECT_EQ(lineCount(run.err), 1u) << shown << run.err;
        EXPECT_EQ(treeContents(out.path()), before) << shown;
    }
    EXPECT_EQ(queue(), queued) << "a refused job reached the queue";
}

// Without sbatch nothing can reach the queue, so nothing is made that would
// stand in the way of the retry; a -j past the frames only makes fewer
// segments, since the user asked for no count of them.
TEST(Farm, SubmitWithoutSbatchMakesNothingAndAJobsCountPastTheFramesIsCapped)
{
    TempDir out;
    const std::string clip = out.file("clip.mp4");
    Process::Options noSlurm = headless(DEMO_DIR);
    noSlurm.environment["PATH"] = out.path();
    Process submit({FARM_BINARY, "submit", "--size", "64x36", "--from", "505", "--to", "508", clip}, noSlurm);
    ASSERT_EQ(submit.waitForExit(900s), 1) << submit.standardError();
    EXPECT_EQ(submit.standardError(),
              "kelvane-farm: cannot run sbatch: No such file or directory (is Slurm installed here?)\n");
    EXPECT_TRUE(fs::is_empty(out.path())) << "a job folder was left";

    const ProgramRun run
        = farm({"run", "-j", "1000", "--size", "64x36", "--fps", "30", "--from", "505", "--to", "508", clip});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("4 frames in 4 segments"), std::string::npos) << run.err;
    EXPECT_EQ(frameTimes(clip).size(), 4u);
}

TEST(Farm, ShaderThatDoesNotBuildEndsWithStatusOneBeforeAnySegment)
{
    const ProgramWithOwnResources own(FARM_BINARY);
    const std::string fragment = own.resource("shader/plasma3d_frag.glsl");
    std::string text = readFile(fragment);
    text.insert(text.find('\n') + 1, "this is not glsl;\n");
    writeFile(fragment, text);

    // A folder of tracks without a kelvane.toml draws the shipped demo from
    // the program's resources.
    TempDir tracks;
    for (const auto& entry : fs::directory_iterator(DEMO_DIR))
        if (entry.path().extension() == ".track")
            fs::copy_file(entry.path(), tracks.file(entry.path().filename()));
    TempDir out;
    const ProgramRun run = farm({"submit", "--segments", "4", "--size", "64x36", "--to", "23", out.file("clip.mp4")},
                                own.program(), tracks.path());
    EXPECT_EQ(run.status, 1) << run.err;
    // The failed build's lines are warnings, on standard error beside the
    // refusal, the line naming its file with them.
    EXPECT_NE(run.err.find("In file " + fragment), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": " + fragment + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(fragment), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("a shader did not build"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(out.path())) << "a job was made";
}

TEST(Farm, VersionIsTheProjectsAndHelpNamesEveryCommandAndOption)
{
    ProgramRun run = farm({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "kelvane-farm " KELVANE_VERSION "\n");
    run = farm({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* word :
         {"run", "submit", "status", "resume", "--segments", "-j", "--job-dir", "--partition", "--time", "--mem",
          "--wait", "--fresh", "--fps", "--size", "--from", "--to", "--crf", "--no-audio"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    // Asked after a command, the help is that command's: its options, and no other's.
    struct Case {
        const char* command;
        std::vector<std::string> its;
        std::vector<std::string> others;
    };
    const Case cases[] = {
        {"run", {"usage: kelvane-farm run", "-j J", "--segments", "--fps"}, {"--partition", "--fresh"}},
        {"submit", {"usage: kelvane-farm submit", "--partition", "--gpus-per-task", "--crf"}, {"-j J", "--fresh"}},
        {"resume", {"usage: kelvane-farm resume", "JOBDIR", "--fresh", "--wait"}, {"--segments", "--fps"}},
    };
    for (const Case& c : cases) {
        const ProgramRun help = farm({c.command, "--help"});
        EXPECT_EQ(help.status, 0) << c.command;
        for (const std::string& word : c.its)
            EXPECT_NE(help.out.find(word), std::string::npos) << c.command << ": " << word;
        for (const std::string& word : c.others)
            EXPECT_EQ(help.out.find(word), std::string::npos) << c.command << ": " << word;
    }
}
}

// A render is of one version of the demo: every task draws from the copy the
// job made when it began, whatever its author saves meanwhile.
class RenderOfOneVersion : public testing::Test {
protected:
    // 48 rows at 60 fps: two segments of 180 frames each.
    const std::vector<std::string> range = {"--size", "160x90", "--fps", "60", "--to", "48", "--crf", "0"};

    void SetUp() override { writeTrackFile(project.path(), "red:level", {{0, 1.0f, 0}, {40, 0.25f, 1}}); }

    // Another version of the demo: the red scene's shader and its track both changed.
    void edit() const
    {
        writeFile(project.file("shaders/red.frag"),
                  "#version 410 core\nuniform float level;\nout vec4 fragColor;\n"
                  "void main() { fragColor = vec4(level, 0.5, 0.0, 1.0); }\n");
        writeTrackFile(project.path(), "red:level", {{0, 0.5f, 0}});
    }

    std::string capture(const std::string& name) const
    {
        const std::string file = out.file(name);
        const ProgramRun made = runProgram(CAPTURE_BINARY, with(range, {file}), project.path());
        EXPECT_EQ(made.status, 0) << made.err;
        return file;
    }

    ProgramRun farmHere(const std::vector<std::string>& arguments) const
    {
        return farm(arguments, FARM_BINARY, project.path());
    }

    // The line status and resume say once the project's files differ from the render's.
    std::string changedLine() const
    {
        return std::string("kelvane-farm: the project changed since this render began (shaders/red.frag, ")
            + sync_track_path("sync", "red:level")
            + "): resume goes on with the render's own copy; resume --fresh renders the project as it is now\n";
    }

    ScratchProject project;
    TempDir out;
};

TEST_F(RenderOfOneVersion, ProjectSavedWhileARunDrawsLeavesItsVideoAsItWasAtTheStart)
{
    const std::string before = capture("before.mp4");
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    // One segment at a time: the second starts only once the first has ended.
    // In a sanitizer build the second task's exit met LeakSanitizer's own
    // fault, its tracer crashing on the OpenGL driver's thread storage
    // ("Tracer caught signal 11", no leak found), every time in this test
    // alone: its leak check is left to the other farm tests.
    Process::Options options = headless(project.path());
    options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
    Process run(with(with({FARM_BINARY, "run", "--segments", "2", "-j", "1"}, range), {output}), options);
    // The run is held from the moment its first segment starts (its log is
    // made as it is started) while the project is saved, so the second
    // segment, which reads the project's files as it starts, starts after
    // the save.
    waitUntil([&] { return fs::exists(job + "/logs/segment-0000.log") || !run.running(); }, 300s);
    ASSERT_EQ(kill(run.processId(), SIGSTOP), 0);
    ASSERT_TRUE(fs::exists(job + "/logs/segment-0000.log")) << run.standardError();
    EXPECT_FALSE(fs::exists(job + "/logs/segment-0001.log")) << "the second segment began before the save";
    edit();
    ASSERT_EQ(kill(run.processId(), SIGCONT), 0);
    ASSERT_EQ(run.waitForExit(600s), 0) << run.standardError() << readFile(job + "/logs/segment-0001.log");

    const std::string after = capture("after.mp4");
    ASSERT_FALSE(decodedPictures(after) == decodedPictures(before)) << "the edit does not show";
    EXPECT_EQ(frameTimes(output).size(), 360u);
    EXPECT_TRUE(decodedPictures(output) == decodedPictures(before)) << "the video is not the demo as it was";
    EXPECT_TRUE(decodedSound(output) == decodedSound(before)) << "the sound differs";
}

TEST_F(RenderOfOneVersion, ResumeSaysWhatChangedAndFreshRendersTheProjectAsItIsNow)
{
    const std::string before = capture("before.mp4");
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    ASSERT_EQ(farmHere(with(with({"run", "--segments", "2", "-j", "2"}, range), {output})).status, 0);
    ProgramRun status = farmHere({"status", job});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, "") << "an unchanged project was said to have changed";

    // A stopped run to resume, then the project saved in another version.
    fs::remove(output);
    fs::remove(job + "/segment-0001.mp4");
    edit();
    status = farmHere({"status", job});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, changedLine());
    EXPECT_NE(status.out.find("segment 1\tframes 180-359\tmissing"), std::string::npos) << status.out;

    // Resumed, from anywhere: the render's own version, to its end.
    const ProgramRun resumed = farm({"resume", job}, FARM_BINARY, out.path());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.err.substr(0, changedLine().size()), changedLine()) << resumed.err;
    EXPECT_TRUE(decodedPictures(output) == decodedPictures(before)) << "resume drew the project as it is now";

    // A new version that cannot be drawn makes no new job, and leaves the old one whole.
    const std::string edited = readFile(project.file("shaders/red.frag"));
    writeFile(project.file("shaders/red.frag"), "#version 410 core\nthis is not glsl;\n");
    const auto whole = treeContents(out.path());
    const ProgramRun refused = farmHere({"resume", job, "--fresh"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("a shader did not build"), std::string::npos) << refused.err;
    EXPECT_EQ(treeContents(out.path()), whole) << "the old job changed, or a new one was left beside it";
    writeFile(project.file("shaders/red.frag"), edited);

    const auto oldSegment = identity(job + "/segment-0000.mp4");
    const ProgramRun fresh = farmHere({"resume", job, "--fresh"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.err.find("a new render of the project as it is now: 360 frames in 2 segments, job folder " + job),
              std::string::npos)
        << fresh.err;
    EXPECT_NE(identity(job + "/segment-0000.mp4"), oldSegment) << "the old render's segment was kept";
    const std::string after = capture("after.mp4");
    EXPECT_TRUE(decodedPictures(output) == decodedPictures(after)) << "--fresh did not draw the project as it is now";
    EXPECT_TRUE(decodedSound(output) == decodedSound(after)) << "the sound differs";
    status = farmHere({"status", job});
    EXPECT_EQ(status.err, "") << "the new render's copy is not the project as it is";
    EXPECT_NE(status.out.find("join\tdone"), std::string::npos) << status.out;
}

// Where the file system cannot swap folders, --fresh renames the old job
// aside before it puts the new one in place; a crash between the two leaves
// JOBDIR missing and both jobs whole beside it, and the next look at the job
// finishes the swap.
TEST_F(RenderOfOneVersion, AFreshStartCutShortBetweenItsRenamesIsFinishedByTheNextStatus)
{
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    ASSERT_EQ(farmHere(with(with({"run", "--segments", "2", "-j", "2"}, range), {output})).status, 0);
    const std::string replaced = out.file(".clip.mp4.farm.replaced");
    const std::string fresh = out.file(".clip.mp4.farm.fresh");
    fs::copy(job, fresh, fs::copy_options::recursive);
    fs::rename(job, replaced);

    const ProgramRun status = farmHere({"status", job});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("join\tdone"), std::string::npos) << status.out;
    EXPECT_TRUE(fs::is_regular_file(job + "/job.toml"));
    EXPECT_FALSE(fs::exists(replaced)) << "the old job was left aside";
    EXPECT_FALSE(fs::exists(fresh)) << "the new job was not put in place";
}

// Submitted while the cluster starts nothing, saved before any task runs:
// every task still draws the demo as it was submitted.
TEST_F(RenderOfOneVersion, SubmittedJobDrawsTheProjectAsItWasWhenSubmitted)
{
    if (!slurmAvailable())
        GTEST_SKIP() << "no Slurm cluster: run under tools/with-slurm";
    const std::string before = capture("before.mp4");
    const std::string output = out.file("clip.mp4");
    DrainedNodes held;
    ASSERT_TRUE(held.ok()) << "cannot drain the cluster's node";
    const ProgramRun submitted = farmHere(with(with({"submit", "--segments", "2"}, range), {output}));
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::string join = printedId(submitted.out, "join: job ");
    edit();
    held.resume();
    ASSERT_EQ(slurmAwaitState(join, {"COMPLETED", "FAILED", "CANCELLED"}, 600s), "COMPLETED")
        << readFile(output + ".farm/logs/join.log");
    EXPECT_TRUE(decodedPictures(output) == decodedPictures(before)) << "the video is not the demo as submitted";
    EXPECT_EQ(farmHere({"status", output + ".farm"}).err, changedLine());
}

TEST_F(RenderOfOneVersion, FreshCancelsTheOldTasksAndSubmitsTheProjectAsItIsNow)
{
    if (!slurmAvailable())
        GTEST_SKIP() << "no Slurm cluster: run under tools/with-slurm";
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    DrainedNodes held;
    ASSERT_TRUE(held.ok()) << "cannot drain the cluster's node";
    const ProgramRun submitted = farmHere(with(with({"submit", "--segments", "2"}, range), {output}));
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::string oldArray = printedId(submitted.out, "segments: job array ");
    const std::string oldJoin = printedId(submitted.out, "join: job ");
    ASSERT_EQ(slurmJobState(oldArray + "_0"), "PENDING");
    edit();

    const ProgramRun fresh = farmHere({"resume", job, "--fresh"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_NE(fresh.err.find("cancelling the old render's tasks " + oldArray + "_0 " + oldArray + "_1 " + oldJoin),
              std::string::npos)
        << fresh.err;
    const std::string newArray = printedId(fresh.out, "segments: job array ");
    const std::string newJoin = printedId(fresh.out, "join: job ");
    ASSERT_FALSE(newArray.empty() || newJoin.empty()) << fresh.out;
    EXPECT_NE(newArray, oldArray);
    // Slurm forgets a task cancelled while it waited, or calls it cancelled.
    for (const std::string& task : {oldArray + "_0", oldArray + "_1", oldJoin}) {
        const std::string state = slurmJobState(task);
        EXPECT_TRUE(state.empty() || state == "CANCELLED") << task << " is " << state;
    }
    EXPECT_EQ(slurmJobState(newArray + "_0"), "PENDING");

    held.resume();
    ASSERT_EQ(slurmAwaitState(newJoin, {"COMPLETED", "FAILED", "CANCELLED"}, 600s), "COMPLETED")
        << readFile(job + "/logs/join.log");
    const std::string after = capture("after.mp4");
    EXPECT_TRUE(decodedPictures(output) == decodedPictures(after)) << "--fresh did not draw the project as it is now";
    const ProgramRun status = farmHere({"status", job});
    EXPECT_EQ(status.err, "") << status.err;
    EXPECT_NE(status.out.find("segment 1\tframes 180-359\tdone and verified"), std::string::npos) << status.out;
}
