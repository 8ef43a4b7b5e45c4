#include "referenceMarks.h"

#include <pulse/pulseaudio.h>

#include <vector>

#include "audioFormat.h"
#include "serverClock.h"
#include "timedStream.h"

namespace {
constexpr int RATE = audioFormat::SAMPLE_RATE;
constexpr int CHANNELS = audioFormat::CHANNELS;
constexpr int BYTES_PER_FRAME = audioFormat::BYTES_PER_FRAME;
constexpr pa_usec_t TIMING_EVERY_USEC = 10000;
}  // namespace

// Everything the main loop's thread touches; read by the test thread only
// under the main loop's lock.
struct ReferenceMarks::State {
    pa_time_event* timer = nullptr;
    std::string sink;
    bool timingPending = false;
    int underruns = 0;
    std::int64_t written = 0;  // frames
    std::vector<std::int16_t> buffer;
    TimedStream pulse;  // last: it stops the loop before the rest goes
};

namespace {
using State = ReferenceMarks::State;

// The server's account of a playback stream, taken at one moment (the
// report's stamp): it has read `read_index` bytes of it, and its sink still
// holds `sink_usec` of what it read before that is heard.
void timingUpdated(pa_stream* stream, int success, void* data)
{
    auto* state = static_cast<State*>(data);
    state->timingPending = false;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!success || !timing || !timing->playing || timing->read_index_corrupt || state->underruns > 0)
        return;
    const double heardFrame = double(timing->read_index / BYTES_PER_FRAME) - double(timing->sink_usec) * 1e-6 * RATE;
    state->pulse.frameZeroTimes.push_back(steadySecondsAt(timing->timestamp) - heardFrame / RATE);
}

void askTiming(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* data)
{
    auto* state = static_cast<State*>(data);
    if (state->pulse.stopped)
        return;
    if (!state->timingPending) {
        if (pa_operation* op = pa_stream_update_timing_info(state->pulse.stream, timingUpdated, state)) {
            state->timingPending = true;
            pa_operation_unref(op);
        }
    }
    pa_context_rttime_restart(state->pulse.context, event, pa_rtclock_now() + TIMING_EVERY_USEC);
}

void writable(pa_stream* stream, std::size_t bytes, void* data)
{
    auto* state = static_cast<State*>(data);
    const auto frames = std::int64_t(bytes / BYTES_PER_FRAME);
    state->buffer.assign(std::size_t(frames * CHANNELS), 0);
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::int64_t intoMark = (state->written + i) % ReferenceMarks::SPACING_FRAMES;
        if (intoMark < CLICK_FRAMES)
            state->buffer[std::size_t(i * CHANNELS)] = clickSample(intoMark, ReferenceMarks::AMPLITUDE);
    }
    if (pa_stream_write(stream, state->buffer.data(), std::size_t(frames * BYTES_PER_FRAME), nullptr, 0,
                        PA_SEEK_RELATIVE)
        == 0)
        state->written += frames;
}

void underflowed(pa_stream*, void* data)
{
    ++static_cast<State*>(data)->underruns;
}

pa_stream* openMarks(State* state, pa_context* context)
{
    pa_stream* stream = state->pulse.newStream(context, "kelvane reference marks", "no marks stream");
    if (!stream)
        return nullptr;
    pa_stream_set_write_callback(stream, writable, state);
    pa_stream_set_underflow_callback(stream, underflowed, state);
    // The server's default buffering (two seconds) never runs dry on a
    // busy machine, and asks nothing of the sink's latency, so the sound
    // under test plays as it would alone.
    if (pa_stream_connect_playback(stream, state->sink.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) != 0)
        state->pulse.fail("cannot play the marks");
    return stream;
}
}  // namespace

ReferenceMarks::ReferenceMarks(const std::string& sink) : state(std::make_unique<State>())
{
    state->sink = sink;
    State* marks = state.get();
    state->pulse.start(
        "kelvane reference marks", "marks stream", [marks](pa_context* context) { return openMarks(marks, context); },
        [marks] {
            marks->timer
                = pa_context_rttime_new(marks->pulse.context, pa_rtclock_now() + TIMING_EVERY_USEC, askTiming, marks);
        });
}

ReferenceMarks::~ReferenceMarks()
{
    state->pulse.stop();
    state->pulse.stopLoop();
    if (state->timer)
        state->pulse.api()->time_free(state->timer);
}

Result<> ReferenceMarks::running() const
{
    return state->pulse.running();
}

void ReferenceMarks::stop()
{
    state->pulse.stop();
}

double ReferenceMarks::frameZeroHeardAt() const
{
    return state->pulse.frameZeroHeardAt();
}

int ReferenceMarks::timingReports() const
{
    return state->pulse.timingReports();
}

bool ReferenceMarks::underran() const
{
    return state->pulse.locked([this] { return state->underruns > 0; });
}
