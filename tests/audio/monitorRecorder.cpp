#include "monitorRecorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audioFormat.h"
#include "serverClock.h"
#include "timedStream.h"

namespace {
constexpr int RATE = audioFormat::SAMPLE_RATE;
constexpr int CHANNELS = audioFormat::CHANNELS;
constexpr std::uint32_t FRAGMENT_BYTES = RATE / 100 * CHANNELS * 2;  // 10 ms
}  // namespace

// Everything the main loop's thread touches; read by the test thread only
// under the main loop's lock.
struct MonitorRecorder::State {
    std::string source;
    bool timingPending = false;
    std::vector<std::int16_t> samples;
    TimedStream pulse;  // last: it stops the loop before the rest goes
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
    state->pulse.frameZeroTimes.push_back(steadySecondsAt(timing->timestamp) - double(heard) * 1e-6);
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
    if (!state->pulse.stopped && !state->timingPending) {
        if (pa_operation* op = pa_stream_update_timing_info(stream, timingUpdated, state)) {
            state->timingPending = true;
            pa_operation_unref(op);
        }
    }
}

pa_stream* openRecording(State* state, pa_context* context)
{
    pa_stream* stream = state->pulse.newStream(context, "kelvane monitor", "no record stream");
    if (!stream)
        return nullptr;
    pa_stream_set_read_callback(stream, readable, state);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = FRAGMENT_BYTES;
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream, state->source.c_str(), &attributes, flags) != 0)
        state->pulse.fail("cannot record the monitor");
    return stream;
}
}  // namespace

MonitorRecorder::MonitorRecorder(const std::string& source) : state(std::make_unique<State>())
{
    state->source = source;
    state->pulse.start("kelvane test recorder", "record stream",
                       [recording = state.get()](pa_context* context) { return openRecording(recording, context); });
}

MonitorRecorder::~MonitorRecorder() = default;

Result<> MonitorRecorder::running() const
{
    return state->pulse.running();
}

void MonitorRecorder::stop()
{
    state->pulse.stop();
}

std::vector<std::int16_t> MonitorRecorder::samples() const
{
    return state->pulse.locked([this] { return state->samples; });
}

double MonitorRecorder::frameZeroHeardAt() const
{
    return state->pulse.frameZeroHeardAt();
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
