#include "serverLatency.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "audioPlayer.h"
#include "report.h"

namespace audioPlayer {
namespace {

constexpr pa_usec_t ASK_EVERY_USEC = 50000;
constexpr pa_usec_t SEARCH_AGAIN_USEC = 100000;
constexpr int WINDOW = 16;  // 0.8 s of answers
constexpr int FIRST_PUBLISHED_AFTER = 4;
constexpr std::int64_t MOVE_FRAMES = OUTPUT_RATE / 2000;  // half a millisecond
constexpr double LONGEST_QUEUE_SECONDS = 2.0;  // beyond this an answer is nonsense

}  // namespace

struct ServerLatency::Loop {
    std::atomic<std::int64_t>* queued = nullptr;
    const std::atomic<std::uint64_t>* refills = nullptr;
    std::uint64_t refillsSeen = 0;  // at the last answer
    std::string streamName;
    std::string processId = std::to_string(getpid());

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* timer = nullptr;
    std::uint32_t streamIndex = PA_INVALID_INDEX;
    std::uint32_t found = PA_INVALID_INDEX;

    bool answered = false;  // the question in flight

    std::int64_t window[WINDOW] {};
    int measured = 0;
    bool reported = false;

    void askIn(pa_usec_t delay)
    {
        const pa_usec_t at = pa_rtclock_now() + delay;
        if (timer)
            pa_context_rttime_restart(context, timer, at);
        else
            timer = pa_context_rttime_new(context, at, timerFired, this);
    }

    void fail(const char* what)
    {
        if (reported)
            return;
        reported = true;
        report(ReportLevel::notice, std::string("[audio] cannot read the sound server's latency (") + what
                                        + "), the clock assumes one buffer");
    }

    // The peak of the recent answers, published when it moved enough.
    void take(std::int64_t queuedFrames)
    {
        window[measured % WINDOW] = queuedFrames;
        ++measured;
        const int count = std::min(measured, WINDOW);
        if (count < FIRST_PUBLISHED_AFTER)
            return;
        const std::int64_t peak = *std::max_element(window, window + count);
        const std::int64_t current = queued->load(std::memory_order_relaxed);
        if (current < 0 || std::abs(peak - current) > MOVE_FRAMES)
            queued->store(peak, std::memory_order_relaxed);
    }

    static void timerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        if (loop->streamIndex == PA_INVALID_INDEX) {
            loop->search();
            return;
        }
        loop->answered = false;
        if (pa_operation* op = pa_context_get_sink_input_info(loop->context, loop->streamIndex, answer, loop))
            pa_operation_unref(op);
        else
            loop->askIn(ASK_EVERY_USEC);
    }

    static void answer(pa_context*, const pa_sink_input_info* info, int eol, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        if (info) {
            loop->answered = true;
            loop->measure(*info);
            return;
        }
        if (!loop->answered)
            loop->streamIndex = PA_INVALID_INDEX;  // the stream went: find it again
        (void)eol;
        loop->askIn(loop->streamIndex == PA_INVALID_INDEX ? SEARCH_AGAIN_USEC : ASK_EVERY_USEC);
    }

    // Only while SDL refills steadily, two or more times between answers:
    // when the server is not taking audio (a sink finishing a long block of
    // silence from before the stream came, say, while SDL waits after its
    // first refill) its latency says nothing of the steady queue, and no
    // refill waits on it.
    void measure(const pa_sink_input_info& info)
    {
        const std::uint64_t refilled = refills->load(std::memory_order_relaxed);
        const std::uint64_t since = refilled - refillsSeen;
        refillsSeen = refilled;
        if (since < 2)
            return;
        const double latency = double(info.buffer_usec + info.sink_usec) * 1e-6;
        if (info.corked || latency > LONGEST_QUEUE_SECONDS)
            return;
        take(std::int64_t(std::llround(latency * OUTPUT_RATE)));
    }

    void search()
    {
        found = PA_INVALID_INDEX;
        if (pa_operation* op = pa_context_get_sink_input_info_list(context, listed, this))
            pa_operation_unref(op);
        else
            askIn(SEARCH_AGAIN_USEC);
    }

    // Our stream: this process's, under our name; the newest if there are
    // several (an output closed and opened again).
    static void listed(pa_context*, const pa_sink_input_info* info, int eol, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        if (info) {
            const char* name = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_NAME);
            const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (name && process && loop->streamName == name && loop->processId == process
                && (loop->found == PA_INVALID_INDEX || info->index > loop->found))
                loop->found = info->index;
            return;
        }
        if (eol < 0) {
            loop->askIn(SEARCH_AGAIN_USEC);
            return;
        }
        loop->streamIndex = loop->found;
        loop->askIn(loop->streamIndex == PA_INVALID_INDEX ? SEARCH_AGAIN_USEC : 0);
    }

    static void contextChanged(pa_context* context, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            loop->search();
            break;
        case PA_CONTEXT_FAILED:
            loop->fail(pa_strerror(pa_context_errno(context)));
            break;
        default:
            break;
        }
    }
};

ServerLatency::ServerLatency() = default;

ServerLatency::~ServerLatency()
{
    stop();
}

bool ServerLatency::start(const char* streamName)
{
    stop();
    queued.store(-1, std::memory_order_relaxed);
    auto started = std::make_unique<Loop>();
    started->queued = &queued;
    started->refills = &refills;
    started->streamName = streamName;
    started->mainloop = pa_threaded_mainloop_new();
    if (!started->mainloop)
        return false;
    started->context = pa_context_new(pa_threaded_mainloop_get_api(started->mainloop), "Kelvane latency");
    if (!started->context) {
        pa_threaded_mainloop_free(started->mainloop);
        return false;
    }
    pa_context_set_state_callback(started->context, Loop::contextChanged, started.get());
    if (pa_context_connect(started->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0
        || pa_threaded_mainloop_start(started->mainloop) != 0) {
        started->fail(pa_strerror(pa_context_errno(started->context)));
        pa_context_unref(started->context);
        pa_threaded_mainloop_free(started->mainloop);
        return false;
    }
    loop = std::move(started);
    return true;
}

void ServerLatency::stop()
{
    if (!loop)
        return;
    pa_threaded_mainloop_stop(loop->mainloop);
    if (loop->timer)
        pa_threaded_mainloop_get_api(loop->mainloop)->time_free(loop->timer);
    pa_context_disconnect(loop->context);
    pa_context_unref(loop->context);
    pa_threaded_mainloop_free(loop->mainloop);
    loop.reset();
    queued.store(-1, std::memory_order_relaxed);
}

}  // namespace audioPlayer
