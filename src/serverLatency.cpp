#include "serverLatency.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "audioPlayer.h"
#include "report.h"

namespace audioPlayer {
namespace {

// A little after the refill, so the previous buffer's last piece, which SDL
// wrote just before calling for the refill, has had time to reach the server:
// an answer without it would place the heard position too far on.
constexpr double ASK_AFTER_REFILL_SECONDS = 0.002;
// Near the end of a refill's period, leaving the answer time to come back
// before the next refill: most of the new buffer has reached the server then.
constexpr double ASK_BEFORE_NEXT_REFILL_SECONDS = double(OUTPUT_BUFFER_FRAMES) / OUTPUT_RATE - 0.004;
constexpr pa_usec_t SEARCH_AGAIN_USEC = 100000;
// A refill this long after the one before follows a stall, not a steady flow.
constexpr double STEADY_GAP_SECONDS = 0.1;
// About half a second of answers, two a refill: long enough that both the
// least and the most of a new buffer the server had when answering come
// round, short enough that a line that moved is soon followed.
constexpr int WINDOW = 40;
constexpr int FIRST_PUBLISHED_AFTER = 4;
// An answer bounds the line at most one device buffer (all of the new buffer
// written) and a few milliseconds (the answer's journey) above where it
// stands. One further above shows the line itself moved: the stream
// stalled, or had not started yet, and fell behind the time it was given.
constexpr double STALE_FRAMES = OUTPUT_BUFFER_FRAMES + OUTPUT_RATE * 0.005;
constexpr double MOVE_FRAMES = OUTPUT_RATE / 2000.0;  // half a millisecond
// Bounds from before and after the line moved cross; ones from one line
// cross only by the answers' own noise.
constexpr double CROSSED_FRAMES = OUTPUT_RATE / 1000.0;
constexpr double LONGEST_QUEUE_SECONDS = 2.0;  // beyond this an answer is nonsense
// A sink holding this much more than its streams asked for is still playing
// out a block it began before they came (see restartStaleBlock).
constexpr pa_usec_t STALE_BLOCK_USEC = 100000;

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// One answer, as bounds on the heard position's lag behind OUTPUT_RATE ×
// monotonic time, in frames.
struct Answer {
    double lagAtMost = 0.0;
    // Less the part of the new buffer the server had: at most the buffer.
    double lagAtLeastWithoutNewPart = 0.0;
    double heldFrames = 0.0;  // what the server held of the stream
};

struct ServerLatency::Loop {
    std::atomic<double>* heardLag = nullptr;
    const std::atomic<std::int64_t>* handed = nullptr;
    const std::atomic<double>* refilledAt = nullptr;
    const std::atomic<std::uint64_t>* lateRefills = nullptr;
    std::string streamName;
    std::string processId = std::to_string(getpid());

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* timer = nullptr;
    pa_io_event* refills = nullptr;
    int wake = -1;
    std::uint32_t streamIndex = PA_INVALID_INDEX;
    std::uint32_t found = PA_INVALID_INDEX;
    std::uint32_t foundSink = PA_INVALID_INDEX;  // the sink the found stream plays on

    double lastRefill = -1.0;  // the latest refill this thread heard of, as it woke the audio thread
    bool steady = false;  // the latest refill came on time after the one before
    int asksThisRefill = 0;
    double askedAt = 0.0;  // when the question in flight was asked
    bool inFlight = false;
    bool answered = false;  // the question in flight
    std::int64_t askedHanded = 0;  // frames handed before the latest refill, when asked
    std::uint64_t askedLate = 0;  // late refills so far, when asked
    std::uint64_t windowLate = 0;  // late refills before the window's answers

    Answer window[WINDOW]{};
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
        report(Severity::warning, "audio",
               std::string("cannot read the sound server's latency (") + what + "), the clock assumes one buffer");
    }

    // Publishes the line the recent answers give (serverLatency.h says how),
    // when it moved enough: an answer that overtook the previous buffer's
    // last piece on a busy machine bounds too low, and one such is not
    // believed. The answers from before the line moved (or may have: a late
    // refill, or bounds that cross) are forgotten.
    void take(const Answer& answer)
    {
        const int before = std::min(measured, WINDOW);
        if (askedLate != windowLate
            || (before > 0
                && answer.lagAtMost > secondTightest(before, &Answer::lagAtMost, std::less<>()) + STALE_FRAMES))
            measured = 0;
        windowLate = askedLate;
        window[measured % WINDOW] = answer;
        ++measured;
        const int count = std::min(measured, WINDOW);
        if (count < FIRST_PUBLISHED_AFTER)
            return;
        const double atMost = secondTightest(count, &Answer::lagAtMost, std::less<>());
        double line = atMost;
        if (usuallyHeld(count) >= OUTPUT_BUFFER_FRAMES) {
            const double atLeast
                = secondTightest(count, &Answer::lagAtLeastWithoutNewPart, std::greater<>()) - OUTPUT_BUFFER_FRAMES;
            if (atLeast > atMost + CROSSED_FRAMES) {
                window[0] = answer;
                measured = 1;
                return;
            }
            line = (atMost + atLeast) / 2.0;
        }
        const double current = heardLag->load(std::memory_order_relaxed);
        if (std::isnan(current) || std::abs(line - current) > MOVE_FRAMES)
            heardLag->store(line, std::memory_order_relaxed);
    }

    // The tightest bound but one of the window's answers (the only one while
    // there is one).
    template <typename Tighter> double secondTightest(int count, double Answer::*bound, Tighter tighter) const
    {
        return ranked(count, bound, std::min(count, 2) - 1, tighter);
    }

    // What the server usually held of the stream, past a moment's change.
    double usuallyHeld(int count) const { return ranked(count, &Answer::heldFrames, count / 2, std::less<>()); }

    template <typename Order> double ranked(int count, double Answer::*field, int rank, Order order) const
    {
        double values[WINDOW];
        for (int i = 0; i < count; ++i)
            values[i] = window[i].*field;
        std::nth_element(values, values + rank, values + count, order);
        return values[rank];
    }

    // Twice a refill: soon after it, when the least of the new buffer has
    // reached the server, and near its end, when the most has; the one
    // answer bounds the lag tightest from above, the other from below.
    void askNext()
    {
        if (!steady || streamIndex == PA_INVALID_INDEX || inFlight || asksThisRefill >= 2)
            return;
        const double at
            = lastRefill + (asksThisRefill == 0 ? ASK_AFTER_REFILL_SECONDS : ASK_BEFORE_NEXT_REFILL_SECONDS);
        askIn(pa_usec_t(std::max(0.0, at - monotonicSeconds()) * 1e6));
    }

    static void refilled(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        std::uint64_t count = 0;
        if (read(fd, &count, sizeof count) != sizeof count)
            return;
        const double at = loop->refilledAt->load(std::memory_order_relaxed);
        loop->steady = loop->lastRefill >= 0.0 && at - loop->lastRefill < STEADY_GAP_SECONDS;
        loop->lastRefill = at;
        loop->asksThisRefill = 0;
        loop->askNext();
    }

    static void timerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        if (loop->streamIndex == PA_INVALID_INDEX) {
            loop->search();
            return;
        }
        const std::int64_t handedNow = loop->handed->load(std::memory_order_acquire);
        const double refilledAt = loop->refilledAt->load(std::memory_order_relaxed);
        const double now = monotonicSeconds();
        // A refill this thread has not heard of yet may have come just now:
        // asked this soon after it, the answer could lack the previous
        // buffer's last piece and bound the lag far too low.
        if (now - refilledAt < ASK_AFTER_REFILL_SECONDS) {
            loop->askIn(pa_usec_t((refilledAt + ASK_AFTER_REFILL_SECONDS - now) * 1e6));
            return;
        }
        ++loop->asksThisRefill;
        loop->answered = false;
        loop->askedHanded = handedNow;
        loop->askedAt = now;
        loop->askedLate = loop->lateRefills->load(std::memory_order_relaxed);
        if (pa_operation* op = pa_context_get_sink_input_info(loop->context, loop->streamIndex, answer, loop)) {
            loop->inFlight = true;
            pa_operation_unref(op);
        }
    }

    static void answer(pa_context*, const pa_sink_input_info* info, int, void* data)
    {
        auto* loop = static_cast<Loop*>(data);
        if (info) {
            loop->answered = true;
            loop->measure(*info);
            return;
        }
        loop->inFlight = false;
        if (!loop->answered) {
            loop->streamIndex = PA_INVALID_INDEX;  // the stream went: find it again
            loop->askIn(SEARCH_AGAIN_USEC);
            return;
        }
        loop->askNext();
    }

    // The server holds `latency` of audio ahead of what is heard, and has
    // been handed at least the frames handed before the latest refill and at
    // most one buffer more: so the heard position lies between those, less
    // the latency. Taking the moment the answer arrived for the one bound and
    // the moment it was asked for the other keeps both true however long the
    // answer took. An answer that crossed a refill is dropped: it is not
    // known which refill it saw.
    void measure(const pa_sink_input_info& info)
    {
        const double now = monotonicSeconds();
        if (handed->load(std::memory_order_relaxed) != askedHanded)
            return;
        const double latency = double(info.buffer_usec + info.sink_usec) * 1e-6;
        if (info.corked || latency > LONGEST_QUEUE_SECONDS)
            return;
        Answer answer;
        answer.lagAtMost = OUTPUT_RATE * (now + latency) - double(askedHanded);
        answer.lagAtLeastWithoutNewPart = OUTPUT_RATE * (askedAt + latency) - double(askedHanded);
        answer.heldFrames = OUTPUT_RATE * double(info.buffer_usec) * 1e-6;
        take(answer);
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
                && (loop->found == PA_INVALID_INDEX || info->index > loop->found)) {
                loop->found = info->index;
                loop->foundSink = info->sink;
            }
            return;
        }
        if (eol < 0) {
            loop->askIn(SEARCH_AGAIN_USEC);
            return;
        }
        loop->streamIndex = loop->found;
        if (loop->streamIndex == PA_INVALID_INDEX) {
            loop->askIn(SEARCH_AGAIN_USEC);
            return;
        }
        if (pa_operation* op
            = pa_context_get_sink_info_by_index(loop->context, loop->foundSink, restartStaleBlock, loop))
            pa_operation_unref(op);
    }

    // A null sink that nobody asked for a latency plays silence in blocks of
    // two seconds, and a stream that connects meanwhile waits out the block
    // already begun: its sink rewinds no further than the stream's own short
    // latency. The music would leave (and the clock, which follows it, stand)
    // up to two seconds after play. Suspending the sink for a moment ends the
    // block; it resumes in the stream's short blocks. Only a null sink is
    // touched: nobody hears it, and a sound card's sink rewinds instead.
    static void restartStaleBlock(pa_context* context, const pa_sink_info* info, int, void*)
    {
        if (!info || !info->driver || std::strstr(info->driver, "null-sink") == nullptr
            || info->latency <= info->configured_latency + STALE_BLOCK_USEC)
            return;
        // Both at once, without waiting for the first's answer: the server
        // takes a connection's requests in order, and a sink left suspended
        // (should the output close in between) would play nothing for anyone.
        for (int suspend : {1, 0})
            if (pa_operation* op = pa_context_suspend_sink_by_index(context, info->index, suspend, nullptr, nullptr))
                pa_operation_unref(op);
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

std::int64_t ServerLatency::refill(std::int64_t handedBefore, double time, bool late)
{
    if (late)
        lateRefills.fetch_add(1, std::memory_order_relaxed);
    refilledAt.store(monotonicSeconds(), std::memory_order_relaxed);
    handed.store(handedBefore, std::memory_order_release);
    if (const int fd = wake.load(std::memory_order_acquire); fd >= 0) {
        const std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);  // never blocks: the counter only adds up
    }
    const double lag = heardLag.load(std::memory_order_relaxed);
    const std::int64_t ahead = std::isnan(lag) ? -1 : std::llround(double(handedBefore) - (OUTPUT_RATE * time - lag));
    queued.store(ahead, std::memory_order_relaxed);
    return ahead;
}

bool ServerLatency::start(const char* streamName)
{
    stop();
    queued.store(-1, std::memory_order_relaxed);
    heardLag.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
    auto started = std::make_unique<Loop>();
    started->heardLag = &heardLag;
    started->handed = &handed;
    started->refilledAt = &refilledAt;
    started->lateRefills = &lateRefills;
    started->streamName = streamName;
    started->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    started->mainloop = started->wake >= 0 ? pa_threaded_mainloop_new() : nullptr;
    if (!started->mainloop) {
        if (started->wake >= 0)
            close(started->wake);
        return false;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(started->mainloop);
    started->context = pa_context_new(api, "Kelvane latency");
    if (!started->context) {
        pa_threaded_mainloop_free(started->mainloop);
        close(started->wake);
        return false;
    }
    started->refills = api->io_new(api, started->wake, PA_IO_EVENT_INPUT, Loop::refilled, started.get());
    pa_context_set_state_callback(started->context, Loop::contextChanged, started.get());
    if (pa_context_connect(started->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0
        || pa_threaded_mainloop_start(started->mainloop) != 0) {
        started->fail(pa_strerror(pa_context_errno(started->context)));
        api->io_free(started->refills);
        pa_context_unref(started->context);
        pa_threaded_mainloop_free(started->mainloop);
        close(started->wake);
        return false;
    }
    wake.store(started->wake, std::memory_order_release);
    loop = std::move(started);
    return true;
}

void ServerLatency::stop()
{
    if (!loop)
        return;
    pa_threaded_mainloop_stop(loop->mainloop);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop->mainloop);
    if (loop->timer)
        api->time_free(loop->timer);
    api->io_free(loop->refills);
    pa_context_disconnect(loop->context);
    pa_context_unref(loop->context);
    pa_threaded_mainloop_free(loop->mainloop);
    wake.store(-1, std::memory_order_relaxed);
    close(loop->wake);
    loop.reset();
    queued.store(-1, std::memory_order_relaxed);
    heardLag.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
}

}  // namespace audioPlayer
