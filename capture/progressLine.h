#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// Progress on standard error: frames done of the total, frames per second,
// time elapsed and time left, and a note the caller adds (the farm's
// segments done). On a terminal it is one line rewritten in place a few
// times a second; otherwise (a log, a pipe) a plain line every few seconds,
// so a log stays readable. Not thread-safe: one thread alone calls it (the
// capture's drawing thread, the farm's waiting one).
class ProgressLine {
public:
    ProgressLine(std::int64_t totalFrames, bool terminal);

    // Shows done frames when the last line is old enough, at the rate of
    // the frames done since construction.
    void update(std::int64_t done);
    // The same at a rate the caller measured (frames a second; 0 when not
    // known yet), with note after the figures.
    void update(std::int64_t done, double rate, const std::string& note);
    // Reports a line of its own (ReportLevel::progress); on a terminal above
    // the progress line, which is drawn again under it.
    void message(const std::string& line);
    // Ends an in-place line so the next message starts on a line of its own.
    void end();
    // Seconds since construction.
    double elapsed() const;

private:
    void print();

    std::int64_t total;
    bool terminal;
    bool lineOpen = false;
    bool shown = false;  // a line has been printed since construction
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastPrint;
    // What the last update said, to draw it again under a message.
    std::int64_t lastDone = 0;
    double lastRate = 0.0;
    std::string lastNote;
};

// A duration as the progress line shows it: "m:ss", or "h:mm:ss" from an
// hour on.
std::string clockText(double seconds);
