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

// One child killed; fatal failures end the caller's loop. The child writes a
// byte to a pipe as each of its saves starts, so the kill can wait for
// `savesFirst` whole saves before its delay: whether a kill meets a switched
// file then rests on the child's own progress, not on how fast this machine
// ran the saves the delay was timed by.
void killOne(const std::function<void(int)>& save, int savesFirst, std::chrono::steady_clock::duration delay,
             const std::function<void(pid_t, int)>& check, int kill)
{
    int events[2];
    ASSERT_EQ(pipe(events), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const char event = 1;
        for (int which = 1;; which ^= 1) {
            if (write(events[1], &event, 1) != 1)
                _exit(1);
            save(which);
        }
    }
    close(events[1]);
    for (int event = 0; event <= savesFirst; ++event) {
        char byte = 0;
        ASSERT_EQ(read(events[0], &byte, 1), 1) << "the saving child ended by itself";
    }
    close(events[0]);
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
    const auto round = (std::chrono::steady_clock::now() - start) / 4 + std::chrono::milliseconds(1);
    std::uniform_int_distribution<std::int64_t> delay(0, round.count());
    std::mt19937 random(12345);
    // Every other kill waits for the child's first save to end, so kills land
    // both before and after a save switched the files.
    for (int kill = 0; kill < kills && !testing::Test::HasFatalFailure(); ++kill)
        killOne(save, kill % 2, std::chrono::steady_clock::duration(delay(random)), check, kill);
}
