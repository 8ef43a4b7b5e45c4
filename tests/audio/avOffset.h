#pragma once

#include <string>
#include <vector>

#include "result.h"

// How far the music clock's rows lie from the sound a PulseAudio server sends
// out, measured in one run: the clock is polled while clicks play, and the
// sink's monitor is recorded together with marks whose timing the server
// keeps (referenceMarks.h), which say when each recorded frame was heard.

// A null sink of its own on the server PULSE_SERVER names, so other sound
// played meanwhile never mixes into the recording; unloaded when destroyed.
class PrivateSink {
public:
    PrivateSink();
    ~PrivateSink();
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;
    bool ok() const { return module >= 0; }
    const std::string& name() const { return sinkName; }
    std::string monitor() const { return sinkName + ".monitor"; }

private:
    std::string sinkName;
    int module = -1;
};

// Writes 44,100 Hz stereo: silence with a click (referenceMarks.h) at half
// of full scale, the same on both channels, starting exactly at each row (23
// rows a second), `seconds` long.
bool writeClicks(const std::string& path, const std::vector<int>& rows, double seconds);

struct AvRun {
    // Per click: when the clock reported its row, less when it was heard, in
    // milliseconds. Negative: the picture shows the row before it is heard.
    std::vector<double> offsetsMs;
    double outputDelayMs = 0.0;  // what the audio layer counted as queued
    // How much later than the marks the monitor's own timing placed the
    // recording: what the offsets would read too low by without the marks.
    double monitorErrorMs = 0.0;
    double playToSoundMs = 0.0;  // from play() to the first click's row being heard
};

// Opens the music stream afresh on `sink` through SDL's PulseAudio output
// (with PULSE_LATENCY_MSEC set to `serverLatencyMs` while it opens, unless
// empty), plays `clicks` from row 0 while recording the sink's monitor beside
// the reference marks, and compares the clock with what was heard for each
// click row; or why it could not.
Result<AvRun> measureAvOffset(const std::string& clicks, const std::vector<int>& rows, const PrivateSink& sink,
                              const std::string& serverLatencyMs);
