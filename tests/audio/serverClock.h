#pragma once

#include <sys/time.h>

#include <chrono>

// A PulseAudio server stamps its timing reports with the wall clock; the tests
// measure with the monotonic one. The two clocks' difference, taken when the
// report is read, carries a stamp across (the wall clock is not stepped in the
// few seconds between).
inline double steadySecondsAt(const timeval& wall)
{
    using namespace std::chrono;
    timeval now{};
    gettimeofday(&now, nullptr);
    const double steadyNow = duration<double>(steady_clock::now().time_since_epoch()).count();
    return steadyNow - double(now.tv_sec - wall.tv_sec) - double(now.tv_usec - wall.tv_usec) * 1e-6;
}
