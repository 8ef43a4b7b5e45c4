#pragma once

#include "encoderSettings.h"

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Numbered lossless PNG frames, "<folder>/frame_000000.png",
// "frame_000001.png"..., each written under a temporary name and renamed, so
// a reader never meets half a picture. Opened on the capture's thread, then
// fed on the encoding thread only. Every failure returns one line in the
// program's own words.
class PngSequence {
public:
    // The frames it takes.
    static constexpr AVPixelFormat PIXELS = AV_PIX_FMT_RGB24;

    PngSequence() = default;
    ~PngSequence();
    PngSequence(const PngSequence&) = delete;
    PngSequence& operator=(const PngSequence&) = delete;

    // Creates the settings' output folder when it does not exist yet (its
    // parent must) and opens the PNG encoder.
    Result<> open(const EncoderSettings& settings);
    // Encodes frame number index and writes it.
    Result<> write(AVFrame* frame, std::int64_t index);
    // The bytes of every frame written so far.
    std::uint64_t bytes() const { return written; }

private:
    Result<> writeFile(std::int64_t index);

    std::string folder;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    std::uint64_t written = 0;
};
