#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "timer.h"

namespace {

using Clock = std::chrono::system_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Lets the wall clock move on by at least `span` past `from`, however late
// the thread is woken.
void waitPast(Clock::time_point from, std::chrono::milliseconds span)
{
    while (Clock::now() - from < span)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A reading must lie between the wall-clock spans measured just inside and
// just outside it: no margin to tune, so a loaded machine cannot fail it.
// The float reading is good to about a microsecond at these magnitudes.
constexpr double FLOAT_SLACK = 1e-5;

}

TEST(Timer, ReadsTheWallClockSinceItsStartAndAgainSinceAReset)
{
    const Clock::time_point beforeStart = Clock::now();
    Timer timer;
    const Clock::time_point afterStart = Clock::now();
    waitPast(afterStart, std::chrono::milliseconds(30));

    Clock::time_point beforeRead = Clock::now();
    float seconds = timer.getSeconds();
    Clock::time_point afterRead = Clock::now();
    EXPECT_GE(seconds, secondsBetween(afterStart, beforeRead) - FLOAT_SLACK);
    EXPECT_LE(seconds, secondsBetween(beforeStart, afterRead) + FLOAT_SLACK);

    const Clock::time_point beforeReset = Clock::now();
    timer.reset();
    const Clock::time_point afterReset = Clock::now();
    waitPast(afterReset, std::chrono::milliseconds(10));

    beforeRead = Clock::now();
    seconds = timer.getSeconds();
    afterRead = Clock::now();
    EXPECT_GE(seconds, secondsBetween(afterReset, beforeRead) - FLOAT_SLACK);
    EXPECT_LE(seconds, secondsBetween(beforeReset, afterRead) + FLOAT_SLACK);
}
