#include "referenceMarks.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "audioFormat.h"
#include "serverClock.h"

namespace {
constexpr int RATE = audioFormat::SAMPLE_RATE;
constexpr int CHANNELS = audioFormat::CHANNELS;
constexpr int BYTES_PER_FRAME = audioFormat::BYTES_PER_FRAME;
constexpr pa_usec_t TIMING_EVERY_USEC = 10000;
}  // namespace

// Everything the main loop's thread touches; read by the test thread only
// under the main loop's lock.
struct ReferenceMarks::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* timer = nullptr;
    std::string sink;
    std::string failure;
    bool ready = false;
    bool failed = false;
    bool stopped = false;
    bool timingPending = false;
    int underruns = 0;
    std::int64_t written = 0;  // frames
    std::vector<std::int16_t> buffer;
    std::vector<double> frameZeroTimes;  // one per timing report

    void fail(const char* what)
    {
        failed = true;
        failure = std::string(what) + ": " + pa_strerror(pa_context_errno(context));
        pa_threaded_mainloop_signal(loop, 0);
    }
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
    state->frameZeroTimes.push_back(steadySecondsAt(timing->timestamp) - heardFrame / RATE);
}

void askTiming(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* data)
{
    auto* state = static_cast<State*>(data);
    if (state->stopped)
        return;
    if (!state->timingPending) {
        if (pa_operation* op = pa_stream_update_timing_info(state->stream, timingUpdated, state)) {
            state->timingPending = true;
            pa_operation_unref(op);
        }
    }
    pa_context_rttime_restart(state->context, event, pa_rtclock_now() + TIMING_EVERY_USEC);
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

void streamChanged(pa_stream* stream, void* data)
{
    auto* state = static_cast<State*>(data);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        state->ready = true;
        state->timer = pa_context_rttime_new(state->context, pa_rtclock_now() + TIMING_EVERY_USEC, askTiming, state);
        pa_threaded_mainloop_signal(state->loop, 0);
        break;
    case PA_STREAM_FAILED:
        state->fail("marks stream failed");
        break;
    default:
        break;
    }
}

void contextChanged(pa_context* context, void* data)
{
    auto* state = static_cast<State*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, RATE, CHANNELS};
        state->stream = pa_stream_new(context, "kelvane reference marks", &spec, nullptr);
        if (!state->stream) {
            state->fail("no marks stream");
            return;
        }
        pa_stream_set_state_callback(state->stream, streamChanged, state);
        pa_stream_set_write_callback(state->stream, writable, state);
        pa_stream_set_underflow_callback(state->stream, underflowed, state);
        // The server's default buffering (two seconds) never runs dry on a
        // busy machine, and asks nothing of the sink's latency, so the sound
        // under test plays as it would alone.
        if (pa_stream_connect_playback(state->stream, state->sink.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr)
            != 0)
            state->fail("cannot play the marks");
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        state->fail("no sound server");
        break;
    default:
        break;
    }
}

double median(std::vector<double> values)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}
}  // namespace

ReferenceMarks::ReferenceMarks(const std::string& sink) : state(std::make_unique<State>())
{
    state->sink = sink;
    state->loop = pa_threaded_mainloop_new();
    state->context = pa_context_new(pa_threaded_mainloop_get_api(state->loop), "kelvane reference marks");
    pa_context_set_state_callback(state->context, contextChanged, state.get());
    pa_threaded_mainloop_lock(state->loop);
    if (pa_context_connect(state->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0)
        state->fail("no sound server");
    else if (pa_threaded_mainloop_start(state->loop) != 0)
        state->fail("no main loop");
    else
        while (!state->ready && !state->failed)
            pa_threaded_mainloop_wait(state->loop);
    pa_threaded_mainloop_unlock(state->loop);
}

ReferenceMarks::~ReferenceMarks()
{
    stop();
    pa_threaded_mainloop_stop(state->loop);
    if (state->timer)
        pa_threaded_mainloop_get_api(state->loop)->time_free(state->timer);
    if (state->stream)
        pa_stream_unref(state->stream);
    pa_context_disconnect(state->context);
    pa_context_unref(state->context);
    pa_threaded_mainloop_free(state->loop);
}

bool ReferenceMarks::ok() const
{
    pa_threaded_mainloop_lock(state->loop);
    const bool running = state->ready && !state->failed;
    pa_threaded_mainloop_unlock(state->loop);
    return running;
}

std::string ReferenceMarks::error() const
{
    pa_threaded_mainloop_lock(state->loop);
    const std::string failure = state->failure;
    pa_threaded_mainloop_unlock(state->loop);
    return failure;
}

void ReferenceMarks::stop()
{
    pa_threaded_mainloop_lock(state->loop);
    if (!state->stopped && state->stream && state->ready)
        pa_stream_disconnect(state->stream);
    state->stopped = true;
    pa_threaded_mainloop_unlock(state->loop);
}

double ReferenceMarks::frameZeroHeardAt() const
{
    pa_threaded_mainloop_lock(state->loop);
    const double at = median(state->frameZeroTimes);
    pa_threaded_mainloop_unlock(state->loop);
    return at;
}

int ReferenceMarks::timingReports() const
{
    pa_threaded_mainloop_lock(state->loop);
    const int reports = int(state->frameZeroTimes.size());
    pa_threaded_mainloop_unlock(state->loop);
    return reports;
}

bool ReferenceMarks::underran() const
{
    pa_threaded_mainloop_lock(state->loop);
    const bool ran = state->underruns > 0;
    pa_threaded_mainloop_unlock(state->loop);
    return ran;
}
