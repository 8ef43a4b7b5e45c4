#pragma once

#include <chrono>

// A stopwatch on the wall clock (not a monotonic one): setting the system time
// moves every reading, and a reading can go negative when the clock is set back.
class Timer {
public:
    Timer();

    void reset();
    // Seconds since construction or the last reset.
    float getSeconds() const;

private:
    std::chrono::system_clock::time_point start;
};
