#include "process.h"
#include "slurm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Generous: the machine is shared, and a requeued task may not start again
// until its old credential has expired.
constexpr auto jobTimeout = 240s;

class Cluster : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!slurmAvailable())
            GTEST_SKIP() << "no Slurm cluster: run under tools/with-slurm";
    }
    void TearDown() override
    {
        for (const auto& job : jobs)
            runCommand("scancel " + job + " 2>/dev/null");
    }

    // Jobs run in the test's folder and leave their output there.
    std::string submit(const std::string& arguments)
    {
        std::string job = slurmSubmit("--chdir=" + dir.path() + " " + arguments);
        if (!job.empty())
            jobs.push_back(job);
        return job;
    }

    TempDir dir;
    std::vector<std::string> jobs;
};

TEST_F(Cluster, JoinRunsOnlyAfterEveryArrayTaskSucceeded)
{
    // One task at a time leaves a core free all along, so a join that did
    // not wait would start at once and count fewer than all of them.
    std::string array = submit("--array=0-3%1 --wrap='sleep 1; touch task-$SLURM_ARRAY_TASK_ID'");
    ASSERT_FALSE(array.empty());
    std::string join = submit("--dependency=afterok:" + array + " --wrap='ls task-* | wc -l > joined'");
    ASSERT_FALSE(join.empty());

    EXPECT_EQ(slurmAwaitState(join, {"COMPLETED", "FAILED", "CANCELLED"}, jobTimeout), "COMPLETED");
    EXPECT_EQ(readFile(dir.file("joined")), "4\n");
    for (int task = 0; task < 4; ++task)
        EXPECT_EQ(slurmJobState(array + "_" + std::to_string(task)), "COMPLETED") << "task " << task;
}

TEST_F(Cluster, JoinWithKillOnInvalidDepGoesAwayWhenATaskFails)
{
    std::string array = submit("--array=0-3 --wrap='test $SLURM_ARRAY_TASK_ID != 2 || exit 3'");
    ASSERT_FALSE(array.empty());
    std::string join = submit("--dependency=afterok:" + array + " --kill-on-invalid-dep=yes --wrap='touch joined'");
    ASSERT_FALSE(join.empty());

    EXPECT_EQ(slurmAwaitState(join, {"COMPLETED", "FAILED", "CANCELLED"}, jobTimeout), "CANCELLED");
    EXPECT_EQ(slurmJobField(join, "Reason"), "DependencyNeverSatisfied");
    EXPECT_FALSE(std::filesystem::exists(dir.file("joined")));
    EXPECT_EQ(slurmJobState(array + "_2"), "FAILED");
    EXPECT_EQ(slurmJobField(array + "_2", "ExitCode"), "3:0");
    EXPECT_EQ(slurmJobState(array + "_0"), "COMPLETED");
}

TEST_F(Cluster, CancelledTaskKeepsItsStateAndSparesItsSiblings)
{
    std::string array = submit("--array=0-1 --wrap='sleep 300'");
    ASSERT_FALSE(array.empty());
    std::string task = array + "_0";
    ASSERT_EQ(slurmAwaitState(task, {"RUNNING"}, jobTimeout), "RUNNING");

    runCommand("scancel " + task);
    EXPECT_EQ(slurmAwaitState(task, {"CANCELLED"}, jobTimeout), "CANCELLED");
    EXPECT_EQ(slurmJobField(task, "JobState"), "CANCELLED");
    std::string sibling = slurmJobState(array + "_1");
    EXPECT_TRUE(sibling == "RUNNING" || sibling == "PENDING") << sibling;
}

TEST_F(Cluster, RequeuedTaskRunsAgain)
{
    // The first run waits to be requeued; the second ends at once.
    std::string array = submit("--requeue --array=0 --output=run-%a.out "
                               "--wrap='echo ${SLURM_RESTART_COUNT:-0}; "
                               "test ${SLURM_RESTART_COUNT:-0} -gt 0 || sleep 300'");
    ASSERT_FALSE(array.empty());
    std::string task = array + "_0";
    EXPECT_EQ(slurmJobField(task, "Requeue"), "1");
    ASSERT_EQ(slurmAwaitState(task, {"RUNNING"}, jobTimeout), "RUNNING");

    runCommand("scontrol requeue " + task);
    EXPECT_EQ(slurmAwaitState(task, {"COMPLETED", "FAILED", "CANCELLED"}, jobTimeout), "COMPLETED");
    EXPECT_EQ(slurmJobField(task, "Restarts"), "1");
    EXPECT_EQ(readFile(dir.file("run-0.out")), "1\n");
}
}
