/*
 * Carries one PulseAudio stream from connection to teardown on a threaded main loop, and reduces
 * the times its user's callbacks collect to a median. start() blocks while contextChanged opens
 * the stream and streamChanged reports it ready; fail() ends that wait too. The flags and times
 * are shared with the loop's thread, so the accessors read them under its lock.
 */
#include "timedStream.h"

#include "audioFormat.h"

#include <algorithm>
#include <limits>

TimedStream::~TimedStream()
{
    if (!loop)
        return;
    // The stream is disconnected while the loop still runs; once the loop's thread has ended, the
    // rest can be released without the lock.
    stop();
    stopLoop();
    if (stream)
        pa_stream_unref(stream);
    // Disconnecting can call contextChanged, and through it fail(), which signals the loop; the
    // loop is therefore freed last.
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
}

void TimedStream::start(const char* client, const char* streamWhat, Open openStream, std::function<void()> whenReady)
{
    what = streamWhat;
    open = std::move(openStream);
    onReady = std::move(whenReady);
    loop = pa_threaded_mainloop_new();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), client);
    pa_context_set_state_callback(context, contextChanged, this);
    // Held from before the connection until the wait, which releases it while sleeping, so no
    // callback can signal between the flag check and the wait.
    pa_threaded_mainloop_lock(loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) != 0)
        fail("no sound server");
    else if (pa_threaded_mainloop_start(loop) != 0)
        fail("no main loop");
    else {
        loopRunning = true;
        while (!ready && !failed)
            pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);
}

// Call without the lock: stopping waits for the loop's thread, which may need it. A second call
// does nothing, so an owner may stop the loop early to free its own events.
void TimedStream::stopLoop()
{
    if (loopRunning)
        pa_threaded_mainloop_stop(loop);
    loopRunning = false;
}

void TimedStream::stop()
{
    locked([this] {
        if (!stopped && stream && ready)
            pa_stream_disconnect(stream);
        stopped = true;
        return 0;
    });
}

Result<> TimedStream::running() const
{
    return locked([this]() -> Result<> {
        if (ready && !failed)
            return {};
        return ::failed(failure);
    });
}

double TimedStream::frameZeroHeardAt() const
{
    return locked([this] {
        if (frameZeroTimes.empty())
            return std::numeric_limits<double>::quiet_NaN();
        // nth_element reorders, so it works on a copy. With four reports it picks index 2, the
        // third smallest.
        std::vector<double> times = frameZeroTimes;
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        return times[times.size() / 2];
    });
}

int TimedStream::timingReports() const
{
    return locked([this] { return int(frameZeroTimes.size()); });
}

pa_stream* TimedStream::newStream(pa_context* on, const char* name, const char* why)
{
    const pa_sample_spec format{PA_SAMPLE_S16LE, audioFormat::SAMPLE_RATE, audioFormat::CHANNELS};
    pa_stream* made = pa_stream_new(on, name, &format, nullptr);
    if (!made)
        fail(why);
    return made;
}

void TimedStream::fail(const char* reason)
{
    failed = true;
    failure = std::string(reason) + ": " + pa_strerror(pa_context_errno(context));
    pa_threaded_mainloop_signal(loop, 0);
}

void TimedStream::contextChanged(pa_context* context, void* data)
{
    auto* self = static_cast<TimedStream*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // A null stream needs no handling here, since newStream has already recorded the failure
        // and woken start().
        self->stream = self->open(context);
        if (self->stream)
            pa_stream_set_state_callback(self->stream, streamChanged, self);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->fail("no sound server");
        break;
    default:
        break;
    }
}

void TimedStream::streamChanged(pa_stream* stream, void* data)
{
    auto* self = static_cast<TimedStream*>(data);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        self->ready = true;
        // Runs on the loop's thread before start() can return, so what it creates exists by then.
        if (self->onReady)
            self->onReady();
        pa_threaded_mainloop_signal(self->loop, 0);
        break;
    case PA_STREAM_FAILED:
        self->fail((self->what + " failed").c_str());
        break;
    default:
        break;
    }
}
