// The devices the capture can draw on: EGL's list as Mesa gives it here,
// --device, and the GPU a Slurm task was given, found through gres.conf's
// device files or CUDA's numbers. The program runs for real on Mesa; the
// matching is also held against device lists written as data, since this
// machine has no GPU to match.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "eglDevices.h"
#include "gpuAllocation.h"
#include "media.h"
#include "process.h"
#include "programs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// At 23 frames a second one frame spans one music row, so ending at row 1 gives a video of exactly
// one frame. The tests append their own options and the output path, which comes last.
const std::vector<std::string> ONE_FRAME = {"--size", "64x36", "--fps", "23", "--to", "1", "--no-audio"};

// Runs the capture in the demo's folder with `environment` laid over the headless settings; an
// entry of the same name replaces the headless one. A run that yields no exit status within the
// 600 seconds reports -1, which matches none of the statuses the tests expect.
ProgramRun capture(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::optional<std::string>>& environment = {})
{
    std::vector<std::string> argv{CAPTURE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process::Options options = headless(DEMO_DIR);
    for (const auto& [name, value] : environment)
        options.environment[name] = value;
    Process process(argv, options);
    // The wait comes before the two outputs are read, since a running process is still adding to
    // them.
    const std::optional<int> status = process.waitForExit(600s);
    return {status.value_or(-1), process.standardOutput(), process.standardError()};
}

// Splits at each newline and drops whatever follows the last one: "a\nb\n" gives a and b, but
// "a\nb" gives only a. Blank lines are kept as empty strings, so the counts checked below include
// them.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> list;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        list.push_back(text.substr(start, end - start));
    return list;
}

// The number of frames ffprobe read by decoding the stream, not the one the container states. It
// stays text, so the tests compare it with "1".
std::string frameCount(const std::string& file)
{
    return probe(file, "v:0", "stream=nb_read_frames")["nb_read_frames"];
}

// The expectation does not stop the caller, as gtest's ASSERT macros cannot be used in a function
// that returns a value. After a failed listing the caller still gets whatever lines were printed.
std::vector<std::string> listedDevices()
{
    const ProgramRun listed = capture({"--list-devices"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return lines(listed.out);
}

TEST(Devices, ListNumbersEveryDeviceAndNamesMesasSoftwareRenderer)
{
    const std::vector<std::string> devices = listedDevices();
    ASSERT_FALSE(devices.empty());
    bool software = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Searching backwards from position 0 can only match at the start of the line. The colon
        // belongs to the prefix so that index 1 does not accept a line that starts with "10: ".
        EXPECT_EQ(devices[i].rfind(std::to_string(i) + ": ", 0), 0u) << devices[i];
        EXPECT_EQ(devices[i].find("no context"), std::string::npos) << devices[i];
        // This machine has no /dev/dri: Mesa's only device is the CPU's.
        if (devices[i].find("llvmpipe") != std::string::npos) {
            software = true;
            EXPECT_NE(devices[i].find("; software"), std::string::npos) << devices[i];
            EXPECT_NE(devices[i].find("no DRM device file"), std::string::npos) << devices[i];
        }
    }
    EXPECT_TRUE(software) << "no llvmpipe device among " << devices.size();
}

TEST(Devices, DeviceOutOfRangeIsRefusedWithTheListAndNothingWritten)
{
    const std::vector<std::string> devices = listedDevices();
    TempDir out;
    // Numbering starts at 0, so the count itself is the first index out of range: with one device
    // listed, that is 1.
    const std::string past = std::to_string(devices.size());
    for (const std::string& device : {past, std::string("1023")}) {
        const ProgramRun refused = capture({"--device", device, "--no-audio", "--to", "1", out.file("clip.mp4")});
        EXPECT_EQ(refused.status, 2) << refused.err;
        std::vector<std::string> said = lines(refused.err);
        // One line of refusal, then one line for each device. This must stop the test when it
        // fails, because front() and erase() below need at least one line.
        ASSERT_EQ(said.size(), devices.size() + 1) << refused.err;
        EXPECT_EQ(said.front().rfind("kelvane-capture: --device " + device + ": EGL lists ", 0), 0u) << said.front();
        // Without the refusal, what is left on standard error must equal the standard output of
        // --list-devices, line for line and in the same order.
        said.erase(said.begin());
        EXPECT_EQ(said, devices);
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(Devices, EveryListedDeviceCapturesAFrameAndSaysSo)
{
    const std::size_t count = listedDevices().size();
    TempDir out;
    for (std::size_t device = 0; device < count; ++device) {
        const std::string file = out.file("device" + std::to_string(device) + ".mp4");
        std::vector<std::string> arguments = ONE_FRAME;
        arguments.insert(arguments.end(), {"--device", std::to_string(device), file});
        const ProgramRun captured = capture(arguments);
        ASSERT_EQ(captured.status, 0) << captured.err;
        // The newline ends the number, so a run on device 10 would not pass for device 1.
        EXPECT_NE(captured.err.find("kelvane-capture: drawing on EGL device " + std::to_string(device) + "\n"),
                  std::string::npos)
            << captured.err;
        EXPECT_EQ(frameCount(file), "1");
    }
}

// A cluster's files beside a slurm.conf: the gres.conf Slurm reads.
class SlurmFiles : public testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a program or parser reads it. Tests pass this path as SLURM_CONF, and gres.conf is
    // looked for in the same folder.
    void SetUp() override { std::ofstream(dir.file("slurm.conf")) << "ClusterName=test\n"; }
    void gresConf(const std::string& text) { std::ofstream(dir.file("gres.conf")) << text; }
    std::string conf() const { return dir.file("slurm.conf"); }
    TempDir dir;
};

TEST_F(SlurmFiles, TaskGivenAGpuRefusesTheSoftwareRendererNamingNodeAndRenderer)
{
    // The node render7 falls within render[1-8], and the file range expands to renderD128 and
    // renderD129, so GPU index 1 is renderD129. Neither file is created here, so no EGL device can
    // match it.
    gresConf("NodeName=render[1-8] Name=gpu File=" + dir.path() + "/renderD[128-129]\n");
    TempDir out;
    std::vector<std::string> arguments = ONE_FRAME;
    arguments.push_back(out.file("clip.mp4"));
    const ProgramRun refused
        = capture(arguments, {{"SLURM_JOB_GPUS", "1"}, {"SLURMD_NODENAME", "render7"}, {"SLURM_CONF", conf()}});
    EXPECT_EQ(refused.status, 1) << refused.err;
    const std::vector<std::string> said = lines(refused.err);
    // The checks below count back from the end, which lets other lines come before these two but
    // needs both to be there.
    ASSERT_GE(said.size(), 2u) << refused.err;
    // First the allocation and what it mapped to, then the one line that ends it.
    EXPECT_EQ(said[said.size() - 2],
              "kelvane-capture: node render7, SLURM_JOB_GPUS=1 (" + dir.file("gres.conf") + ": " + dir.path()
                  + "/renderD129): no EGL device of " + std::to_string(listedDevices().size()) + " is GPU 1 ("
                  + dir.path() + "/renderD129): drawing on the default display");
    EXPECT_EQ(said.back().rfind("kelvane-capture: node render7 gave this task a GPU (SLURM_JOB_GPUS=1) but it would "
                                "draw on the software renderer llvmpipe",
                                0),
              0u)
        << said.back();
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(SlurmFiles, WithoutSlurmsGpuVariableNothingChanges)
{
    // CUDA_VISIBLE_DEVICES alone may be anyone's setting, not an allocation.
    gresConf("Name=gpu File=/dev/null\n");
    TempDir out;
    std::vector<std::string> arguments = ONE_FRAME;
    arguments.push_back(out.file("clip.mp4"));
    const ProgramRun captured = capture(arguments, {{"CUDA_VISIBLE_DEVICES", "0"}, {"SLURM_CONF", conf()}});
    EXPECT_EQ(captured.status, 0) << captured.err;
    // The word appears both in the line that names the EGL device drawn on and in the one that
    // says no device matched, so its absence shows that neither was printed.
    EXPECT_EQ(captured.err.find("device"), std::string::npos) << captured.err;
    EXPECT_EQ(frameCount(out.file("clip.mp4")), "1");
}

TEST(GresConf, GpuFilesOfTheNodeInSlurmsOrder)
{
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> files;
    };
    // Every case is asked for node n03. GPUs counted without files still give one empty string
    // each, which keeps a GPU's index equal to its position in the list; a node without GPUs gives
    // an empty list instead.
    const Case cases[] = {
        {"a line for every node", "Name=gpu File=/dev/dri/renderD128\n", {"/dev/dri/renderD128"}},
        {"a range, zero-padded, and a list",
         "NodeName=n[01-04] Name=gpu Type=a100 File=/dev/nvidia[0-1],/dev/nvidia3\n",
         {"/dev/nvidia0", "/dev/nvidia1", "/dev/nvidia3"}},
        {"lines of other nodes and other resources skipped, in order",
         "# the render nodes\n"
         "NodeName=n01 Name=gpu File=/dev/dri/card9\n"
         "NodeName=n[02-03] Name=gpu File=/dev/dri/card1 # first\n"
         "Name=mps Count=100\n"
         "nodename=n03,n05 name=gpu file=/dev/dri/card2\n",
         {"/dev/dri/card1", "/dev/dri/card2"}},
        {"counted without files", "AutoDetect=nvml\nNodeName=n03 Name=gpu Count=2\n", {"", ""}},
        {"no GPU for this node", "NodeName=n04 Name=gpu File=/dev/nvidia0\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gresGpuFiles(c.text, "n03"), c.files) << c.what;
}

// Acts like getenv over a fixed map, with null for a name that is not set. The map is captured by
// copy because callers pass temporaries, and the returned pointers lead into that copy, so they
// last only as long as the closure does.
Environment environmentOf(const std::map<std::string, std::string>& values)
{
    return [values](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

TEST_F(SlurmFiles, AllocationIsTheStepsOrElseTheJobsWithEachGpusFile)
{
    gresConf("NodeName=n[1-2] Name=gpu File=/dev/dri/card[0-3]\n");
    GpuAllocation job = gpuAllocationOf(
        environmentOf({{"SLURM_JOB_GPUS", "2,0"}, {"SLURMD_NODENAME", "n2"}, {"SLURM_CONF", conf()}}));
    EXPECT_EQ(job.variable, "SLURM_JOB_GPUS");
    // The order of the variable is kept, not sorted: "2,0" gives card2 and then card0, so files[i]
    // belongs to indices[i].
    EXPECT_EQ(job.indices, (std::vector<int>{2, 0}));
    EXPECT_EQ(job.files, (std::vector<std::string>{"/dev/dri/card2", "/dev/dri/card0"}));
    EXPECT_EQ(job.filesProblem, "");
    EXPECT_FALSE(job.cudaRenumbered);

    // The step's GPU 1 wins over the job's 0 and 1, so only card1 remains. CUDA_VISIBLE_DEVICES is
    // set here and was not above, which is what turns cudaRenumbered on.
    GpuAllocation step = gpuAllocationOf(environmentOf({{"SLURM_JOB_GPUS", "0,1"},
                                                        {"SLURM_STEP_GPUS", "1"},
                                                        {"CUDA_VISIBLE_DEVICES", "1"},
                                                        {"SLURMD_NODENAME", "n1"},
                                                        {"SLURM_CONF", conf()}}));
    EXPECT_EQ(step.setting(), "SLURM_STEP_GPUS=1");
    EXPECT_EQ(step.files, (std::vector<std::string>{"/dev/dri/card1"}));
    EXPECT_TRUE(step.cudaRenumbered);

    // Node n9 lies outside n[1-2]. The GPU still counts as given; only its file is unknown, and
    // filesProblem says why.
    GpuAllocation elsewhere
        = gpuAllocationOf(environmentOf({{"SLURM_JOB_GPUS", "0"}, {"SLURMD_NODENAME", "n9"}, {"SLURM_CONF", conf()}}));
    EXPECT_TRUE(elsewhere.given());
    EXPECT_EQ(elsewhere.filesProblem, dir.file("gres.conf") + " names no File= for these GPUs of node n9");

    // Neither an empty value nor one without a number is an allocation, even with
    // CUDA_VISIBLE_DEVICES set beside it.
    for (const char* unset : {"", "x"})
        EXPECT_FALSE(gpuAllocationOf(environmentOf({{"SLURM_JOB_GPUS", unset}, {"CUDA_VISIBLE_DEVICES", "0"}})).given())
            << "'" << unset << "'";
}

// The test never calls gresConf(), so the folder holds slurm.conf alone. Only the message up to
// the colon is compared; the reason after it is left open.
TEST_F(SlurmFiles, MissingGresConfLeavesTheFilesUnknownAndSaysWhy)
{
    const GpuAllocation allocation
        = gpuAllocationOf(environmentOf({{"SLURM_JOB_GPUS", "0"}, {"SLURMD_NODENAME", "n1"}, {"SLURM_CONF", conf()}}));
    EXPECT_TRUE(allocation.given());
    EXPECT_TRUE(allocation.files.empty());
    EXPECT_EQ(allocation.filesProblem.rfind("cannot read " + dir.file("gres.conf") + ": ", 0), 0u)
        << allocation.filesProblem;
}

EglDevice deviceWith(int index, const std::string& drm, const std::string& render, std::optional<int> cuda = {})
{
    EglDevice device;
    device.index = index;
    device.drmFile = drm;
    device.renderNode = render;
    device.cudaDevice = cuda;
    return device;
}

// One GPU with index 3 and one entry in files to go with it; an empty `file` stands for a GPU
// whose device file is not known.
GpuAllocation allocationOf(const std::string& file, bool cudaRenumbered = false)
{
    GpuAllocation allocation;
    allocation.variable = "SLURM_JOB_GPUS";
    allocation.indices = {3};
    allocation.node = "n1";
    allocation.gresConf = "/etc/slurm/gres.conf";
    allocation.files = {file};
    allocation.cudaRenumbered = cudaRenumbered;
    return allocation;
}

TEST(ChooseDevice, TheAllocatedGpusFileOrCudaNumberNotTheListsOrder)
{
    // A stand-in for a GPU's device file: a link to a real character device,
    // which a device reports under the device's own path.
    TempDir dir;
    const std::string card = dir.file("card3");
    ASSERT_EQ(symlink("/dev/null", card.c_str()), 0);
    // The CUDA numbers differ from the list positions: CUDA device 0 is EGL device 1, so a choice
    // by position would give 0 and fail. The matching paths sit once in the render node and once
    // in the DRM file, so both fields must be compared.
    const std::vector<EglDevice> devices = {
        deviceWith(0, "/dev/zero", "", 1),
        deviceWith(1, "", "/dev/null", 0),
        deviceWith(2, "/dev/full", "", 2),
    };
    struct Case {
        const char* what;
        GpuAllocation allocation;
        int device;
        std::string says;
    };
    // The link's path equals no device's path, so the first case matches only if the link is
    // followed to /dev/null. With no file, the renumbered case takes CUDA device 0, which is EGL
    // device 1; with the flag off nothing matches and the device is -1, the default display.
    const Case cases[] = {
        {"the same device as the file", allocationOf(card), 1, "GPU 3 is EGL device 1 (/dev/null)"},
        {"the same path", allocationOf("/dev/full"), 2, "GPU 3 is EGL device 2 (/dev/full)"},
        {"no file but CUDA's first", allocationOf("", true), 1,
         "GPU 3 is EGL device 1 (CUDA device 0 of CUDA_VISIBLE_DEVICES)"},
        {"CUDA's own order is not Slurm's", allocationOf(""), -1,
         "no EGL device of 3 is GPU 3: drawing on the default display"},
        {"a file no device has", allocationOf(dir.file("missing")), -1,
         "no EGL device of 3 is GPU 3 (" + dir.file("missing") + "): drawing on the default display"},
    };
    for (const Case& c : cases) {
        const DeviceChoice choice = chooseDevice(c.allocation, devices);
        EXPECT_EQ(choice.device, c.device) << c.what;
        EXPECT_EQ(choice.matched, c.device >= 0) << c.what;
        EXPECT_NE(choice.line.find(c.says), std::string::npos) << c.what << ": " << choice.line;
        EXPECT_EQ(choice.line.rfind("node n1, SLURM_JOB_GPUS=3 ", 0), 0u) << choice.line;
    }
}
}
