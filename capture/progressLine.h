#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Progress as the report sink's transient line: frames done of the total,
// frames per second, time elapsed and time left, and a note the caller adds
// (the farm's segments done). Shown a few times a second on a terminal,
// where the sink rewrites it in place, and every few seconds otherwise (a
// log, a pipe), so a log stays readable. Not thread-safe: one thread alone
// calls it (the capture's drawing thread, the farm's waiting one).
class ProgressLine {
public:
    ProgressLine(std::int64_t totalFrames, bool terminal);

    // Shows done frames when the last line is old enough, at the rate of
    // the frames done since construction.
    void update(std::int64_t done);
    // The same at a rate the caller measured (frames a second; 0 when not
    // known yet), with note after the figures.
    void update(std::int64_t done, double rate, const std::string& note);
    // Ends the progress line, leaving the last one shown.
    void end();
    // Seconds since construction.
    double elapsed() const;

private:
    void print();

    std::int64_t total;
    bool terminal;
    bool shown = false;  // a line has been printed since construction
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastPrint;
    // What the last update said, shown once its period has passed.
    std::int64_t lastDone = 0;
    double lastRate = 0.0;
    std::string lastNote;
};

// A duration as the progress line shows it: "m:ss", or "h:mm:ss" from an
// hour on.
std::string clockText(double seconds);
