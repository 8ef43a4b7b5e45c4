// Every program refuses a file a person pointed it at that is no regular file
// (a named pipe, a device) with one line and at once, and a file far larger
// than any real one of its kind. A pipe with no writer used to hold open()
// for good, and a device or a huge file used to fill the memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "programs.h"
#include "scratchProject.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Far above the time any of these programs takes to refuse; a program that
// waits on a pipe never ends by itself.
constexpr auto BOUND = 120s;

void makePipe(const std::string& path)
{
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

void linkTo(const std::string& path, const std::string& target)
{
    fs::remove(path);
    fs::create_symlink(target, path);
}

// A file of exactly `bytes` bytes: `head`, then spaces.
void writeOfSize(const std::string& path, const std::string& head, std::size_t bytes)
{
    writeFile(path, head + std::string(bytes - head.size(), ' '));
}

// A job's settings as the farm writes them; segments on line 11, its value at column 12.
std::string jobFile(const std::string& segments, const std::string& frames)
{
    return "format = \"kelvane-farm-job 1\"\noutput = \"/tmp/never.mp4\"\nfolder = \"/tmp\"\n"
           "program = \"/bin/false\"\nfps = 30\nwidth = 64\nheight = 36\nfrom = 0\ncrf = 18\nno-audio = true\n"
           "segments = "
        + segments + "\nframes = " + frames
        + "\nmusic-frames = 0\nlauncher = \"local\"\nsegment-jobs = []\njoin-job = \"\"\npartition = \"\"\n"
          "time = \"\"\nmem = \"\"\n";
}

const std::vector<std::string> CAPTURE_ARGS{CAPTURE_BINARY, "--png", "frames", "--size", "64x36", "--to", "8"};

struct Case {
    std::string name;
    std::function<void(const ScratchProject&)> prepare;
    std::vector<std::string> argv;
    int status;
    std::string line;  // the one line of standard error or output that says why
};

void expectRefused(const Case& c)
{
    SCOPED_TRACE(c.name);
    ScratchProject project;
    c.prepare(project);
    const ProgramRun run = runHeadless(c.argv, project.path(), BOUND);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.line), std::string::npos) << "said: " << run.out << run.err;
    EXPECT_FALSE(fs::exists(project.file("frames"))) << "nothing drawn";
}
}

TEST(FileKinds, APipeOrADeviceIsRefusedWithOneLineAndNothingWaitsOnIt)
{
    const Case cases[] = {
        {"the project file a pipe, to the capture", [](auto& p) { makePipe(p.file("kelvane.toml")); }, CAPTURE_ARGS, 2,
         "kelvane.toml: cannot be read: not a regular file\n"},
        {"the project file a pipe, to the runner",
         [](auto& p) { makePipe(p.file("kelvane.toml")); },
         {KELVANE_BINARY},
         1,
         "kelvane.toml: cannot be read: not a regular file\n"},
        {"the project file a link to /dev/zero", [](auto& p) { linkTo(p.file("kelvane.toml"), "/dev/zero"); },
         CAPTURE_ARGS, 2, "kelvane.toml: cannot be read: not a regular file\n"},
        {"a scene's shader a pipe", [](auto& p) { makePipe(p.file("shaders/red.frag")); }, CAPTURE_ARGS, 1,
         "Unable to open file shaders/red.frag: not a regular file\n"},
        {"a scene's shader a link to /dev/zero", [](auto& p) { linkTo(p.file("shaders/red.frag"), "/dev/zero"); },
         CAPTURE_ARGS, 1, "Unable to open file shaders/red.frag: not a regular file\n"},
        {"a shader's include a pipe",
         [](auto& p) {
             writeFile(p.file("shaders/green.frag"), "#version 410 core\n#include \"part.glsl\"\n");
             makePipe(p.file("shaders/part.glsl"));
         },
         CAPTURE_ARGS, 1, "Unable to open file shaders/part.glsl: not a regular file\n"},
        {"the music a pipe", [](auto& p) { makePipe(p.file("music/tones.wav")); }, CAPTURE_ARGS, 1,
         "cannot read the music music/tones.wav: not a regular file"},
        {"a job file a pipe",
         [](auto& p) {
             fs::create_directory(p.file("job.farm"));
             makePipe(p.file("job.farm/job.toml"));
         },
         {FARM_BINARY, "status", "job.farm"},
         2,
         "job.farm/job.toml: not a regular file"},
        {"the music given to kelvane-new a pipe",
         [](auto& p) { makePipe(p.file("pipe.wav")); },
         {KELVANE_NEW_BINARY, "made", "--music", "pipe.wav"},
         1,
         "kelvane-new: cannot read the music pipe.wav: not a regular file\n"},
    };
    for (const Case& c : cases)
        expectRefused(c);
}

TEST(FileKinds, AFileLargerThanAnyRealOneOfItsKindIsRefusedNamingTheLimit)
{
    constexpr std::size_t MIB = 1 << 20;
    const Case cases[] = {
        {"a project file",
         [](auto& p) { writeOfSize(p.file("kelvane.toml"), ScratchProject::PROJECT_FILE_TEXT + "#", MIB + 1); },
         CAPTURE_ARGS, 2, "kelvane.toml: cannot be read: larger than 1 MiB\n"},
        {"a shader", [](auto& p) { writeOfSize(p.file("shaders/red.frag"), "#version 410 core\n//", MIB + 1); },
         CAPTURE_ARGS, 1, "Unable to open file shaders/red.frag: larger than 1 MiB\n"},
        {"a job file",
         [](auto& p) {
             fs::create_directory(p.file("job.farm"));
             writeOfSize(p.file("job.farm/job.toml"), jobFile("1", "1"), MIB + 1);
         },
         {FARM_BINARY, "status", "job.farm"},
         2,
         "job.farm/job.toml: larger than 1 MiB"},
        // Segments are counted against the frames, so both are edited.
        {"a job file's count of segments",
         [](auto& p) {
             fs::create_directory(p.file("job.farm"));
             writeFile(p.file("job.farm/job.toml"), jobFile("2000000000", "2000000000"));
         },
         {FARM_BINARY, "status", "job.farm"},
         2,
         "job.farm/job.toml:11:12: segments = 2000000000 is more than the 10000 segments a job may have\n"},
    };
    for (const Case& c : cases)
        expectRefused(c);
}
