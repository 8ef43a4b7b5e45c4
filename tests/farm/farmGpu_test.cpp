// Segment tasks given GPUs by a cluster that has them: tools/with-slurm
// --gpus 2 declares two, over stand-in device files no EGL device has, so a
// task sees its allocation, maps it to no device, and refuses to draw on
// Mesa's software renderer instead. Run under that cluster by ctest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "programs.h"
#include "slurm.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Generous: the machine is shared, and every task builds the shaders first.
constexpr auto jobTimeout = 600s;
const std::vector<std::string> RANGE = {"--size", "64x36", "--fps", "30", "--from", "505", "--to", "540", "--no-audio"};

std::string clusterFolder()
{
    const char* conf = std::getenv("SLURM_CONF");
    return conf ? fs::path(conf).parent_path().string() : "";
}

class GpuCluster : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(slurmAvailable()) << "no Slurm cluster: this test runs under tools/with-slurm --gpus 2";
        ASSERT_NE(runCommand("scontrol show node kelvane").find("Gres=gpu:2"), std::string::npos)
            << "the cluster declares no GPUs: run under tools/with-slurm --gpus 2";
    }
    TempDir out;
};

TEST_F(GpuCluster, TasksRunningAtOnceAreGivenDifferentGpusAndTheirVariables)
{
    // Each task waits, for a bounded time, until both have started, so the
    // two hold their GPUs at the same time.
    const std::string array
        = slurmSubmit("--chdir=" + out.path()
                      + " --gres=gpu:1 --array=0-1 --output=task-%a.out --wrap='touch started-$SLURM_ARRAY_TASK_ID; "
                        "for i in $(seq 3000); do test -e started-0 -a -e started-1 && break; sleep 0.1; done; "
                        "echo $SLURM_JOB_GPUS $CUDA_VISIBLE_DEVICES $SLURM_GPUS_ON_NODE'");
    ASSERT_FALSE(array.empty());
    std::set<std::string> given;
    for (int task = 0; task < 2; ++task) {
        const std::string id = array + "_" + std::to_string(task);
        ASSERT_EQ(slurmAwaitState(id, {"COMPLETED", "FAILED", "CANCELLED"}, jobTimeout), "COMPLETED");
        given.insert(readFile(out.file("task-" + std::to_string(task) + ".out")));
    }
    EXPECT_EQ(given, (std::set<std::string>{"0 0 1\n", "1 1 1\n"}));
    // Three are more than the node has.
    EXPECT_EQ(slurmSubmit("--chdir=" + out.path() + " --gres=gpu:3 --wrap=true 2>/dev/null"), "");
}

TEST_F(GpuCluster, SegmentTaskGivenAGpuThatWouldDrawOnTheCpuFailsNamingNodeAndRenderer)
{
    const std::string output = out.file("clip.mp4");
    const std::string job = output + ".farm";
    std::vector<std::string> argv{FARM_BINARY, "submit", "--segments", "2", "--gpus-per-task", "1"};
    argv.insert(argv.end(), RANGE.begin(), RANGE.end());
    argv.push_back(output);
    const ProgramRun submitted = runHeadless(argv, DEMO_DIR, jobTimeout);
    ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    const std::string arrayLabel = "segments: job array ";
    const std::size_t at = submitted.out.find(arrayLabel);
    ASSERT_NE(at, std::string::npos) << submitted.out;
    const std::string array = submitted.out.substr(
        at + arrayLabel.size(), submitted.out.find(' ', at + arrayLabel.size()) - at - arrayLabel.size());
    const std::string joinLabel = "join: job ";
    const std::size_t joinAt = submitted.out.find(joinLabel);
    ASSERT_NE(joinAt, std::string::npos) << submitted.out;
    const std::string join
        = submitted.out.substr(joinAt + joinLabel.size(), submitted.out.find('\n', joinAt) - joinAt - joinLabel.size());

    EXPECT_EQ(slurmJobField(array + "_0", "TresPerNode"), "gres:gpu:1");
    EXPECT_EQ(slurmJobField(join, "TresPerNode"), "") << "the join draws nothing and needs no GPU";

    const std::string gres = clusterFolder() + "/gres.conf";
    const std::string listed = runCommand(std::string(CAPTURE_BINARY) + " --list-devices");
    const std::string devices = std::to_string(std::count(listed.begin(), listed.end(), '\n'));
    for (int k = 0; k < 2; ++k) {
        const std::string task = array + "_" + std::to_string(k);
        ASSERT_EQ(slurmAwaitState(task, {"COMPLETED", "FAILED", "CANCELLED"}, jobTimeout), "FAILED");
        EXPECT_EQ(slurmJobField(task, "ExitCode"), "1:0");
        const std::string log = readFile(job + "/logs/segment-000" + std::to_string(k) + ".log");
        // Which GPU the task got depends on what else held one then; its
        // file follows from its number.
        const std::size_t number = log.find("SLURM_JOB_GPUS=");
        ASSERT_NE(number, std::string::npos) << log;
        const std::string gpu = log.substr(number + 15, 1);
        ASSERT_TRUE(gpu == "0" || gpu == "1") << log;
        const std::string file = clusterFolder() + "/gpu/renderD12" + std::to_string(8 + std::stoi(gpu));
        EXPECT_NE(log.find("kelvane-farm: node kelvane, SLURM_JOB_GPUS=" + gpu + " (" + gres + ": " + file
                           + "): no EGL device of " + devices + " is GPU " + gpu + " (" + file
                           + "): drawing on the default display\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("kelvane-farm: node kelvane gave this task a GPU (SLURM_JOB_GPUS=" + gpu
                           + ") but it would draw on the software renderer llvmpipe"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(fs::exists(job + "/segment-000" + std::to_string(k) + ".mp4"));
    }
    EXPECT_EQ(slurmAwaitState(join, {"CANCELLED", "COMPLETED", "FAILED"}, jobTimeout), "CANCELLED");

    const ProgramRun status = runHeadless({FARM_BINARY, "status", job}, DEMO_DIR, jobTimeout);
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("segment 0\tframes 0-22\tfailed (FAILED)\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("segment 1\tframes 23-45\tfailed (FAILED)\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("join\tfailed (CANCELLED)"), std::string::npos) << status.out;
    EXPECT_FALSE(fs::exists(output));

    // The job remembers its GPUs: the tasks submitted again ask for them too.
    const ProgramRun resumed = runHeadless({FARM_BINARY, "resume", job}, DEMO_DIR, jobTimeout);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const std::string settings = readFile(job + "/job.toml");
    // segment-jobs = [ "ID_0", ... ]: the first segment's job.
    const std::size_t jobs = settings.find("\nsegment-jobs = [");
    ASSERT_NE(jobs, std::string::npos) << settings;
    const std::size_t quote = settings.find('"', jobs);
    const std::string again = settings.substr(quote + 1, settings.find('"', quote + 1) - quote - 1);
    EXPECT_NE(again, array + "_0");
    EXPECT_EQ(slurmJobField(again, "TresPerNode"), "gres:gpu:1") << again;
    runCommand("scancel " + again.substr(0, again.find('_')) + " 2>/dev/null");
}
}
