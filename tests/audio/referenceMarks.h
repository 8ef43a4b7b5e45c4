#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "result.h"

// The click the marks and the tests' own sound are made of: 2 ms of a square
// wave of about 2 kHz, at full `amplitude` from its first frame, so its onset
// is found exactly to the frame. `frame` counts from the click's start.
constexpr std::int64_t CLICK_FRAMES = 88;
constexpr std::int16_t clickSample(std::int64_t frame, std::int16_t amplitude)
{
    return (frame / 11) % 2 ? std::int16_t(-amplitude) : amplitude;
}

// Plays marks whose timing the sound server itself keeps into a PulseAudio
// sink, beside the sound under test: a short click on the left channel only,
// every `SPACING_FRAMES` frames from frame 0, at 44,100 Hz stereo, and says
// when its frame 0 was heard by the server's own account of this stream (how
// far it has read the stream, less what its sink still holds).
//
// Why. Recorded from the sink's monitor, marks and sound are mixed into one
// signal, so their distance in the recording is exact to the frame, and a
// mark's moment places every recorded frame in time. The monitor's own
// timing, which a record stream reports, reads a few milliseconds off when the
// sink holds more; the marks take that path out of the measurement. Sound
// under test that is the same on both channels leaves the marks alone in the
// left channel less the right one.
//
// Threads. The marks play on libpulse's threaded main loop; the methods are
// called from one test thread and never wait on the sound. The server is the
// one PULSE_SERVER names (or libpulse's default).
class ReferenceMarks {
public:
    static constexpr std::int64_t SPACING_FRAMES = 4410;  // 100 ms
    // Half of full scale: a mark over sound of at most as much never clips.
    static constexpr std::int16_t AMPLITUDE = 16000;

    // Starts playing on `sink`; `running()` says whether the stream runs.
    explicit ReferenceMarks(const std::string& sink);
    ~ReferenceMarks();
    ReferenceMarks(const ReferenceMarks&) = delete;
    ReferenceMarks& operator=(const ReferenceMarks&) = delete;

    // Whether it runs, or why not in libpulse's words.
    Result<> running() const;

    // Stops playing; what was measured stays readable.
    void stop();
    // The monotonic time (steady_clock, seconds) at which frame 0 was heard:
    // the median over the timing reports taken while it played. NaN when
    // there was none.
    double frameZeroHeardAt() const;
    int timingReports() const;
    // Whether the server ever ran out of marks to play: the marks then fell
    // behind the time their frames were given.
    bool underran() const;

    struct State;

private:
    std::unique_ptr<State> state;
};
