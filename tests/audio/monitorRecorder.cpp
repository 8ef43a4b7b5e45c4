#include "monitorRecorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "audioFormat.h"
#include "serverClock.h"

namespace {
constexpr int RATE = audioFormat::SAMPLE_RATE;
constexpr int CHANNELS = audioFormat::CHANNELS;
constexpr std::uint32_t FRAGMENT_BYTES = RATE / 100 * CHANNELS * 2;  // 10 ms
}  // namespace

// Everything the main loop's thread touches; read by the test thread only
// under the main loop's lock.
struct MonitorRecorder::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string failure;
    bool ready = false;
    bool failed = false;
    bool stopped = false;
    bool timingPending = false;
    std::string source;
    std::vector<std::int16_t> samples;
    std::vector<double> frameZeroTimes;  // one per timing report

    void fail(const char* what)
    {
        failed = true;
        failure = std::string(what) + ": " + pa_strerror(pa_context_errno(context));
        pa_threaded_mainloop_signal(loop, 0);
    }
};

namespace {
using State = MonitorRecorder::State;

// pa_stream_get_time on a record stream, without interpolation, is the
// position of the recording that the sink plays at the report's timestamp:
// what was written to the record buffer, plus what the source holds, less
// the monitored sink's own latency.
void timingUpdated(pa_stream* stream, int success, void* data)
{
    auto* state = static_cast<State*>(data);
    state->timingPending = false;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    pa_usec_t heard = 0;
    if (!success || !timing || pa_stream_get_time(stream, &heard) != 0 || heard == 0)
        return;
    state->frameZeroTimes.push_back(steadySecondsAt(timing->timestamp) - double(heard) * 1e-6);
}

void readable(pa_stream* stream, std::size_t, void* data)
{
    auto* state = static_cast<State*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
        const std::size_t old = state->samples.size();
        state->samples.resize(old + length / sizeof(std::int16_t));
        if (bytes)
            std::copy_n(static_cast<const std::int16_t*>(bytes), length / sizeof(std::int16_t),
                        state->samples.data() + old);
        // else a hole: it stays silent, so frame numbers keep matching the stream's time
        pa_stream_drop(stream);
    }
    if (!state->stopped && !state->timingPending) {
        if (pa_operation* op = pa_stream_update_timing_info(stream, timingUpdated, state)) {
            state->timingPending = true;
            pa_operation_unref(op);
        }
    }
}

void streamChanged(pa_stream* stream, void* data)
{
    auto* state = static_cast<State*>(data);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        state->ready = true;
        pa_threaded_mainloop_signal(state->loop, 0);
        break;
    case PA_STREAM_FAILED:
        state->fail("record stream failed");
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
        state->stream = pa_stream_new(context, "kelvane monitor", &spec, nullptr);
        if (!state->stream) {
            state->fail("no record stream");
            return;
        }
        pa_stream_set_state_callback(state->stream, streamChanged, state);
        pa_stream_set_read_callback(state->stream, readable, state);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = FRAGMENT_BYTES;
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(state->stream, state->source.c_str(), &attributes, flags) != 0)
            state->fail("cannot record the monitor");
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

MonitorRecorder::MonitorRecorder(const std::string& source) : state(std::make_unique<State>())
{
    state->source = source;
    state->loop = pa_threaded_mainloop_new();
    state->context = pa_context_new(pa_threaded_mainloop_get_api(state->loop), "kelvane test recorder");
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

MonitorRecorder::~MonitorRecorder()
{
    stop();
    pa_threaded_mainloop_stop(state->loop);
    if (state->stream)
        pa_stream_unref(state->stream);
    pa_context_disconnect(state->context);
    pa_context_unref(state->context);
    pa_threaded_mainloop_free(state->loop);
}

bool MonitorRecorder::ok() const
{
    pa_threaded_mainloop_lock(state->loop);
    const bool running = state->ready && !state->failed;
    pa_threaded_mainloop_unlock(state->loop);
    return running;
}

std::string MonitorRecorder::error() const
{
    pa_threaded_mainloop_lock(state->loop);
    const std::string failure = state->failure;
    pa_threaded_mainloop_unlock(state->loop);
    return failure;
}

void MonitorRecorder::stop()
{
    pa_threaded_mainloop_lock(state->loop);
    if (!state->stopped && state->stream && state->ready) {
        state->stopped = true;
        pa_stream_disconnect(state->stream);
    }
    state->stopped = true;
    pa_threaded_mainloop_unlock(state->loop);
}

std::vector<std::int16_t> MonitorRecorder::samples() const
{
    pa_threaded_mainloop_lock(state->loop);
    std::vector<std::int16_t> copy = state->samples;
    pa_threaded_mainloop_unlock(state->loop);
    return copy;
}

double MonitorRecorder::frameZeroHeardAt() const
{
    pa_threaded_mainloop_lock(state->loop);
    const double at = median(state->frameZeroTimes);
    pa_threaded_mainloop_unlock(state->loop);
    return at;
}

std::vector<std::int64_t> clickOnsets(const std::vector<std::int32_t>& signal, double threshold, std::int64_t gapFrames)
{
    std::vector<std::int64_t> onsets;
    const auto level = std::int32_t(threshold * 32767.0);
    std::int64_t quiet = gapFrames;
    for (std::size_t frame = 0; frame < signal.size(); ++frame) {
        if (std::abs(signal[frame]) < level) {
            ++quiet;
            continue;
        }
        if (quiet >= gapFrames)
            onsets.push_back(std::int64_t(frame));
        quiet = 0;
    }
    return onsets;
}
