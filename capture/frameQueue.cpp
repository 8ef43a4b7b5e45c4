#include "frameQueue.h"

#include "avError.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

FrameQueue::~FrameQueue()
{
    stop();
    sws_freeContext(scaler);
    for (AVFrame*& slot : slots) {
        av_frame_free(&slot);
    }
}

Result<> FrameQueue::open(int frameWidth, int frameHeight, AVPixelFormat pixels)
{
    width = frameWidth;
    height = frameHeight;
    for (AVFrame*& slot : slots) {
        slot = av_frame_alloc();
        if (!slot) {
            return failed("out of memory allocating the frame queue");
        }
        slot->format = pixels;
        slot->width = width;
        slot->height = height;
        int result = av_frame_get_buffer(slot, 0);
        if (result < 0) {
            return failed("cannot allocate the frame queue: " + avError(result));
        }
    }
    // Full-resolution chroma input: swscale then reads every pixel's colour
    // with its vector code and filters it down once. Without it, it first
    // averages pixel pairs in plain C code, and a frame took about half as
    // long again to convert (640x360 and 1920x1080 alike); the luma is the
    // same, the chroma within a level or two.
    scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, pixels, SWS_BICUBIC | SWS_FULL_CHR_H_INP,
                            nullptr, nullptr, nullptr);
    if (!scaler) {
        return failed("cannot convert RGBA frames to " + std::string(av_get_pix_fmt_name(pixels)));
    }
    if (pixels == AV_PIX_FMT_YUV420P) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    return {};
}

void FrameQueue::start(Encode encode)
{
    worker = std::thread([this, encode = std::move(encode)] { encodeLoop(encode); });
}

Result<> FrameQueue::push(const std::uint8_t* rgbaBottomUp)
{
    std::unique_lock<std::mutex> guard(lock);
    emptied.wait(guard, [this] { return count < LENGTH || threadFailed; });
    if (threadFailed) {
        return failed(threadFailure);
    }
    AVFrame* slot = slots[static_cast<std::size_t>((first + count) % LENGTH)];
    guard.unlock();
    // The encoder lets go of a frame once it has taken it in; should it still
    // hold this one, the slot gets a buffer of its own rather than changing
    // a picture under it.
    int result = av_frame_make_writable(slot);
    if (result < 0) {
        return failed("cannot queue a frame: " + avError(result));
    }
    // A negative stride walks OpenGL's bottom-up rows top-down.
    const int rowBytes = width * 4;
    const std::uint8_t* source[1] = {rgbaBottomUp + static_cast<std::size_t>(height - 1) * rowBytes};
    const int strides[1] = {-rowBytes};
    sws_scale(scaler, source, strides, 0, height, slot->data, slot->linesize);
    guard.lock();
    ++count;
    guard.unlock();
    filled.notify_one();
    return {};
}

Result<> FrameQueue::drain()
{
    end(true);
    if (threadFailed) {
        return failed(threadFailure);
    }
    return {};
}

void FrameQueue::stop()
{
    end(false);
}

void FrameQueue::end(bool drain)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        (drain ? draining : stopping) = true;
    }
    filled.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

void FrameQueue::encodeLoop(const Encode& encode)
{
    for (;;) {
        AVFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock);
            filled.wait(guard, [this] { return count > 0 || draining || stopping; });
            if (stopping || count == 0) {
                return;
            }
            frame = slots[static_cast<std::size_t>(first)];
        }
        const Result<> encoded = encode(frame, framesEncoded.load());
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!encoded) {
                threadFailed = true;
                threadFailure = encoded.error();
            } else {
                first = (first + 1) % LENGTH;
                --count;
                ++framesEncoded;
            }
        }
        emptied.notify_all();
        if (!encoded) {
            return;
        }
    }
}
