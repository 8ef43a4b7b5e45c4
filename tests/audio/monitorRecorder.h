#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

// Records what a PulseAudio sink sends out, from its monitor, and says when
// each recorded frame was heard by the monitor's own timing: a record stream
// on a monitor reports how far the sink's playback trails what it captured.
// That timing is good to a few milliseconds (less exact the more the sink
// holds); marks of known timing in the recording (referenceMarks.h) place it
// exactly.
//
// Threads. The recorder runs libpulse's threaded main loop; its methods are
// called from one test thread, which never waits on the audio it records.
// The server is the one PULSE_SERVER names (or libpulse's default).
class MonitorRecorder {
public:
    // Starts recording a source (by default the default sink's monitor) at
    // 44,100 Hz stereo 16-bit. `running()` says whether the stream runs.
    explicit MonitorRecorder(const std::string& source = "@DEFAULT_MONITOR@");
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Whether it runs, or why not in libpulse's words.
    Result<> running() const;

    // Stops recording; what was recorded stays readable.
    void stop();
    // Interleaved stereo frames recorded so far (after stop: all of them).
    std::vector<std::int16_t> samples() const;
    // The monotonic time (steady_clock, seconds) at which recorded frame 0
    // was heard: the median over every timing report of the run. NaN when
    // there was none.
    double frameZeroHeardAt() const;

    struct State;

private:
    std::unique_ptr<State> state;
};

// Where each click starts in a signal of one channel: the first frame whose
// magnitude passes `threshold` (full scale 1.0) after at least `gapFrames`
// frames below it.
std::vector<std::int64_t> clickOnsets(const std::vector<std::int32_t>& signal, double threshold,
                                      std::int64_t gapFrames);
