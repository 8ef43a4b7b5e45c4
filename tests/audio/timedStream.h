#pragma once

#include <pulse/pulseaudio.h>

#include "result.h"

#include <functional>
#include <string>
#include <vector>

// One stream on a PulseAudio server, run on libpulse's threaded main loop,
// whose timing reports date its frame 0 on the monotonic clock: what the
// monitor recorder and the reference marks share. The owner says how its
// stream is made and connected, and reads its own results under `locked`.
//
// Threads. The callbacks run on the main loop's thread; everything they touch
// is read by the one test thread only under the main loop's lock. The server
// is the one PULSE_SERVER names (or libpulse's default).
class TimedStream {
public:
    // Makes the stream with the ready context, sets its callbacks and connects
    // it; returns it (after calling `fail` when it does not connect), or null
    // after calling `fail`. Runs on the loop's thread.
    using Open = std::function<pa_stream*(pa_context*)>;

    TimedStream() = default;
    // Ends the stream, stops the loop and lets go of the stream and the server.
    ~TimedStream();
    TimedStream(const TimedStream&) = delete;
    TimedStream& operator=(const TimedStream&) = delete;

    // Connects to the server as `client`, opens the stream and waits until it
    // is ready or has failed; `onReady` runs on the loop's thread as it
    // becomes ready. `what` names the stream in a failure.
    void start(const char* client, const char* what, Open open, std::function<void()> onReady = {});
    // Stops the main loop: no callback runs after it.
    void stopLoop();

    // Ends the stream; the owner's results stay readable.
    void stop();
    // Whether the stream runs, or why not in libpulse's words.
    Result<> running() const;
    // The median over the timing reports of when frame 0 was heard
    // (steady_clock seconds); NaN when there was none.
    double frameZeroHeardAt() const;
    int timingReports() const;

    // Runs `read` under the main loop's lock and returns what it returns.
    template <typename Read> auto locked(Read read) const
    {
        pa_threaded_mainloop_lock(loop);
        auto result = read();
        pa_threaded_mainloop_unlock(loop);
        return result;
    }

    // For the callbacks, on the loop's thread.
    void fail(const char* reason);
    // A new stream on `context` in the demo's sound format (16-bit stereo at
    // its rate), or null after failing with `why`.
    pa_stream* newStream(pa_context* context, const char* name, const char* why);
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop); }
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool stopped = false;
    std::vector<double> frameZeroTimes;  // one per timing report

private:
    static void contextChanged(pa_context* context, void* data);
    static void streamChanged(pa_stream* stream, void* data);

    pa_threaded_mainloop* loop = nullptr;
    bool loopRunning = false;
    Open open;
    std::function<void()> onReady;
    std::string what;
    std::string failure;
    bool ready = false;
    bool failed = false;
};
