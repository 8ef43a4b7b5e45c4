/*
 * Stores only a start point and computes readings on demand: 1,500,000,000 ns elapsed gives 1.5.
 */
#include "timer.h"

Timer::Timer() : start(std::chrono::system_clock::now()) {}

void Timer::reset()
{
    start = std::chrono::system_clock::now();
}

float Timer::getSeconds() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start);
    return static_cast<float>(elapsed.count()) / 1e9f;
}
