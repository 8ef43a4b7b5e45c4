#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

// The capture's progress on standard error: frames done of the total, frames
// per second, time elapsed and time left. On a terminal it is one line
// rewritten in place a few times a second; otherwise (a log, a pipe) a plain
// line every few seconds, so a log stays readable. Not thread-safe: the
// capture's drawing thread alone calls it.
class ProgressLine {
public:
    ProgressLine(std::int64_t totalFrames, bool terminal);

    // Shows done frames when the last line is old enough.
    void update(std::int64_t done);
    // Ends an in-place line so the next message starts on a line of its own.
    void end();
    // Seconds since construction.
    double elapsed() const;

private:
    void print(std::int64_t done);

    std::int64_t total;
    bool terminal;
    bool lineOpen = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastPrint;
};
