#include "killedSaves.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

namespace {

// One child killed; fatal failures end the caller's loop.
void killOne(const std::function<void(int)>& save, std::chrono::steady_clock::duration delay,
             const std::function<void(pid_t, int)>& check, int kill)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char go = 1;
        if (write(ready[1], &go, 1) != 1)
            _exit(1);
        for (int which = 1;; which ^= 1)
            save(which);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself";
    check(pid, kill);
}

}  // namespace

void killSavesMidway(int kills, const std::function<void(int which)>& save,
                     const std::function<void(pid_t killed, int kill)>& check)
{
    const auto start = std::chrono::steady_clock::now();
    for (int which : {1, 0, 1, 0})
        save(which);
    const auto round = (std::chrono::steady_clock::now() - start) / 4;
    // Over two saves' time, so about half the kills come after the child's
    // first save switched the files, even when a loaded machine slows it.
    const auto spread = 2 * round + std::chrono::milliseconds(1);
    std::uniform_int_distribution<std::int64_t> delay(0, spread.count());
    std::mt19937 random(12345);
    for (int kill = 0; kill < kills && !testing::Test::HasFatalFailure(); ++kill)
        killOne(save, std::chrono::steady_clock::duration(delay(random)), check, kill);
}
