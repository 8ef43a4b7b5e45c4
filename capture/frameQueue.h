#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "result.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;
struct SwsContext;

// The frames between the capture's thread and the encoding thread: a fixed
// pool of LENGTH frames already in the encoder's pixel format, so memory
// stays flat however long the capture runs. Converting OpenGL's RGBA happens
// on the capture's thread as a frame is pushed (a third of RGBA's size for
// yuv420p, and the work kept off the encoding thread, the slower one).
//
// Threads. `open`, `start`, `push`, `drain` and `stop` are called from the
// capture's thread; `start` runs the encoding thread, which hands each frame
// to the Encode function in the order pushed. `push` waits only while every
// frame of the pool is still waiting to be encoded. `encoded` may be read
// from either. Every failure is one line in the program's own words.
class FrameQueue {
public:
    // Two: one frame filled while the other is encoded. More only holds
    // more memory (3 MB a frame at 1080p): when encoding is the slower
    // side, the queue fills whatever its length.
    static constexpr int LENGTH = 2;
    // Encodes the frame numbered index, on the encoding thread, or says why
    // not. The first failure ends the thread, and the next push returns it.
    using Encode = std::function<Result<>(AVFrame* frame, std::int64_t index)>;

    FrameQueue() = default;
    // Stops a thread still running, dropping what is queued.
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Allocates the pool and the conversion from RGBA to pixels; BT.709
    // colours for YUV, as the demo draws sRGB.
    Result<> open(int width, int height, AVPixelFormat pixels);
    void start(Encode encode);
    // Converts one RGBA8 frame of width × height, rows bottom-up as OpenGL
    // reads them (tightly packed), into the pool; the frame may be reused on
    // return.
    Result<> push(const std::uint8_t* rgbaBottomUp);
    // Waits until every pushed frame is encoded and ends the thread; returns
    // the encoding thread's failure if it had one.
    Result<> drain();
    // Ends the thread now, dropping what is queued.
    void stop();
    // Frames encoded so far.
    std::int64_t encoded() const { return framesEncoded.load(); }

private:
    void encodeLoop(const Encode& encode);
    void end(bool drain);

    int width = 0;
    int height = 0;
    SwsContext* scaler = nullptr;  // the capture's thread only
    // The capture's thread fills slot (first + count) % LENGTH; the encoding
    // thread reads slot first and frees it only once encoded, so neither
    // touches a slot the other is using and both work unlocked.
    std::array<AVFrame*, LENGTH> slots{};
    std::mutex lock;
    std::condition_variable filled;  // a frame waits, or the thread is told to end
    std::condition_variable emptied;  // a slot is free, or the thread failed
    int first = 0;
    int count = 0;
    bool draining = false;  // end once the queue is empty
    bool stopping = false;  // end now, dropping what is queued
    bool threadFailed = false;
    Failure threadFailure;
    std::thread worker;
    std::atomic<std::int64_t> framesEncoded{0};
};
