// The demo run with --run takes everything below the editor as its own; a
// child the editor started for itself (a preview render) must outlive the
// demo's restarts and ends, and its end must reach its owner.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "childProcess.h"
#include "ownChildren.h"
#include "process.h"

extern char** environ;

namespace {
using namespace std::chrono_literals;

TEST(OwnChildren, TheDemosEndLeavesThemAloneAndKeepsTheirEndForTheirOwner)
{
    OwnChildren own;
    char sleepWord[] = "sleep", seconds[] = "60";
    char* argv[] = {sleepWord, seconds, nullptr};
    pid_t render = -1;
    ASSERT_EQ(posix_spawnp(&render, "sleep", nullptr, nullptr, argv, environ), 0);
    own.add(render);

    ChildProcess demo({"sh", "-c", "sleep 60 & sleep 60"}, own);
    demo.start();
    ASSERT_TRUE(demo.running());
    // Ends the demo and all it started, collecting every child that ends.
    demo.stop();
    EXPECT_FALSE(demo.running());
    EXPECT_EQ(kill(render, 0), 0) << "the demo's end took the editor's own child with it";
    EXPECT_FALSE(own.end(render).has_value());

    // Its end, collected by the demo's handling, waits for its owner.
    ASSERT_EQ(kill(render, SIGTERM), 0);
    // Gone from the process table once collected: then only its owner's record knows how it ended.
    waitUntil(
        [&] {
            demo.service();
            return kill(render, 0) != 0;
        },
        60s, 10ms);
    ASSERT_NE(kill(render, 0), 0);
    std::optional<int> status = own.end(render);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_FALSE(own.has(render));
}
}
