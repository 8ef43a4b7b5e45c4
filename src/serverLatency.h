#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Part of the audio layer: how much audio a PulseAudio server (or
// PipeWire's PulseAudio service) holds ahead of what SDL hands it. SDL plays
// through the server but keeps the server's timing to itself, so this asks
// the server directly, on a connection of its own, about the playback stream
// this process opened under a known name.
//
// Threads. `start` and `stop` are called from the frame thread. The audio
// thread calls `refilled` and `queuedFrames` at every refill; neither
// waits. The questions and answers run on libpulse's own thread, which
// shares only those two lock-free values.
//
// What is measured. Twenty times a second the server reports the stream's
// latency: the audio it holds for the stream plus its sink's own latency,
// both taken at one moment. SDL writes each buffer in the pieces the server
// asks for and fills the next one as soon as the last piece is written,
// which is when the sink has just taken a block and the server holds most:
// so the queue ahead of a refill's first frame is the peak of the reported
// latency. Answers count only while SDL refills steadily (two refills or
// more since the answer before). The value published is the peak of the last
// 0.8 s of answers, and moves only when that peak moves by more than half a
// millisecond, so the clock built on it stays smooth.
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
    void stop();

    // Audio thread: frames queued ahead of a refill's first frame at the
    // refill's moment; -1 while unknown.
    std::int64_t queuedFrames() const { return queued.load(std::memory_order_relaxed); }
    // Audio thread, at every refill.
    void refilled() { refills.fetch_add(1, std::memory_order_relaxed); }

    struct Loop;

private:
    std::atomic<std::int64_t> queued { -1 };
    std::atomic<std::uint64_t> refills { 0 };
    std::unique_ptr<Loop> loop;
};

}  // namespace audioPlayer
