#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "timer.h"

// Upper bounds leave room for a loaded machine that wakes the sleeper late.
TEST(Timer, CountsSecondsSinceConstruction)
{
    Timer timer;
    EXPECT_LT(timer.getSeconds(), 0.25f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const float seconds = timer.getSeconds();
    EXPECT_GE(seconds, 1.499f);
    EXPECT_LT(seconds, 2.5f);
}

TEST(Timer, ResetStartsCountingAgain)
{
    Timer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_GE(timer.getSeconds(), 0.299f);
    timer.reset();
    EXPECT_LT(timer.getSeconds(), 0.25f);
    EXPECT_GE(timer.getSeconds(), 0.0f);
}
