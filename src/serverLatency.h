#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

// Part of the audio layer: how much audio a PulseAudio server (or
// PipeWire's PulseAudio service) holds ahead of what SDL hands it. SDL plays
// through the server but keeps the server's timing to itself, so this asks
// the server directly, on a connection of its own, about the playback stream
// this process opened under a known name.
//
// Threads. `start` and `stop` are called from the frame thread. The audio
// thread calls `refill` at every refill and `queuedFrames` may be read from
// any thread; neither waits. The questions and answers run on libpulse's own
// thread, which shares only lock-free values with the others.
//
// What is measured. Soon after each refill, and again near the end of its
// period, the server reports the stream's latency: the audio it holds for the
// stream plus its sink's own latency, both taken at one moment. SDL calls for
// a refill only once the previous buffer is all written, but the server asks
// for audio in pieces of its own size, so part of the new buffer may already
// be written when the server answers (with a server asked to hold 60 ms,
// pieces of about 20 ms straddle SDL's 23 ms buffers). That part is unknown,
// but never negative and never more than the buffer. So each answer bounds the
// heard position from both sides: at least the frames handed before the latest
// refill less the latency, at most those and a buffer more. Of the last half
// second of answers, the tightest bound but one from below places the line
// where the server holds less than a buffer of the stream (it has no room for
// a new buffer's first piece so soon after a refill); where it holds more, SDL
// writes that piece at once (with 60 ms held, often 4 ms of it or more for
// half a second at a time), and the line is the middle of the tightest bounds
// but one from both sides, within a few milliseconds either way. The line is
// one in monotonic time at the output's rate; a refill's queue is its first
// frame less that line at the refill's moment. It moves only when it moves by
// more than half a millisecond, so the clock built on it stays smooth.
// Answers count only while SDL refills steadily: while the server is not
// taking audio (a sink finishing a long block of silence from before the
// stream came) the heard position stands still and says nothing of the line.
//
// One more thing is asked of the server when the stream is found: a null sink
// still playing out a long block of silence it began before the stream came
// would hold the music back for up to two seconds, and is suspended for a
// moment so that it starts afresh at the stream's latency (serverLatency.cpp).
namespace audioPlayer {

class ServerLatency {
public:
    ServerLatency();
    ~ServerLatency();
    ServerLatency(const ServerLatency&) = delete;
    ServerLatency& operator=(const ServerLatency&) = delete;

    // Starts asking the server libpulse connects to by default (PULSE_SERVER,
    // or the user's session) about this process's playback stream named
    // `streamName`. False when libpulse cannot even start its thread.
    bool start(const char* streamName);
    // Only once the audio thread no longer refills: it signals the thread
    // this ends.
    void stop();

    // Audio thread, at every refill: `handedBefore` is how many frames were
    // handed to the output before this refill, `time` the refill's moment in
    // monotonic seconds, `late` whether it came more than a buffer late (the
    // server may have run dry meanwhile, and what is heard fallen behind).
    // Returns the frames queued ahead of the refill's first frame then; -1
    // while unknown.
    std::int64_t refill(std::int64_t handedBefore, double time, bool late);
    // The value the latest refill returned.
    std::int64_t queuedFrames() const { return queued.load(std::memory_order_relaxed); }

    struct Loop;

private:
    std::atomic<std::int64_t> queued{-1};
    // Frames handed before the latest refill, for the questions' bounds, and
    // the refill's monotonic moment as it woke (written first, so a reader of
    // `handed` finds the moment of that refill or a later one).
    std::atomic<std::int64_t> handed{0};
    std::atomic<double> refilledAt{-1.0};
    std::atomic<std::uint64_t> lateRefills{0};
    // The heard position is OUTPUT_RATE × time − heardLag frames; NaN while
    // unknown. Written by libpulse's thread only.
    std::atomic<double> heardLag{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<int> wake{-1};  // an eventfd: a refill happened, ask soon
    std::unique_ptr<Loop> loop;
};

}  // namespace audioPlayer
