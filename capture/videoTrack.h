#pragma once

#include "encoderSettings.h"

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

class OutputFile;
struct AVCodecContext;
struct AVFrame;
struct AVStream;

// The picture stream of a video file: libx264 at the settings' size, rate
// and quality, in BT.709 colours, its packets going into an OutputFile.
// Opened on the capture's thread, then fed on the encoding thread only.
// Every failure is one line in the program's own words.
class VideoTrack {
public:
    // The frames it takes.
    static constexpr AVPixelFormat PIXELS = AV_PIX_FMT_YUV420P;

    VideoTrack() = default;
    ~VideoTrack();
    VideoTrack(const VideoTrack&) = delete;
    VideoTrack& operator=(const VideoTrack&) = delete;

    // Opens the encoder and adds its stream to file, which must outlive it.
    Result<> open(OutputFile& file, const EncoderSettings& settings);
    // Encodes frame number index, shown from index / fps seconds.
    Result<> encode(AVFrame* frame, std::int64_t index);
    // Drains the encoder into the file once the last frame is in.
    Result<> flush();

private:
    OutputFile* file = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;  // the file's
};
