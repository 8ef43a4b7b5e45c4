/*
 * Encodes frames to PNG one at a time and saves each as its own numbered file. open must succeed
 * first, as it sets the folder and the encoder the writing relies on. write leaves the encoded
 * picture in the shared packet, writeFile saves it from there, and write then empties the packet
 * for the next frame.
 */
#include "pngSequence.h"

#include "avError.h"
#include "replaceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fs = std::filesystem;

PngSequence::~PngSequence()
{
    avcodec_free_context(&codec);
    av_packet_free(&packet);
}

Result<> PngSequence::open(const EncoderSettings& s)
{
    folder = s.output;
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) {
        return failed("cannot create " + folder + ": " + ec.message());
    }
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png) {
        return failed("cannot write PNG frames: FFmpeg has no PNG encoder");
    }
    codec = avcodec_alloc_context3(png);
    packet = av_packet_alloc();
    if (!codec || !packet) {
        return failed("out of memory opening the video encoder");
    }
    codec->width = s.width;
    codec->height = s.height;
    // One tick is one frame, so write can use the frame number as the time.
    codec->time_base = AVRational{1, s.fps};
    codec->framerate = AVRational{s.fps, 1};
    codec->pix_fmt = PIXELS;
    int result = avcodec_open2(codec, png, nullptr);
    if (result < 0) {
        return failed("cannot open the " + std::string(png->name) + " encoder: " + avError(result));
    }
    return {};
}

Result<> PngSequence::write(AVFrame* frame, std::int64_t index)
{
    frame->pts = index;
    int result = avcodec_send_frame(codec, frame);
    if (result >= 0) {
        // A PNG depends on no other frame, so on the context's default single thread each frame
        // sent gives its packet at once; having none is a failure here.
        result = avcodec_receive_packet(codec, packet);
    }
    if (result < 0) {
        return failed("cannot encode frame " + std::to_string(index) + ": " + avError(result));
    }
    Result<> written = writeFile(index);
    // Released after writeFile, which reads the packet's data, and also when saving failed.
    av_packet_unref(packet);
    return written;
}

Result<> PngSequence::writeFile(std::int64_t index)
{
    char name[32];
    // Six digits are a minimum: 42 gives frame_000042.png, and 1000000 simply takes seven.
    std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(index));
    const fs::path path = fs::path(folder) / name;
    const std::size_t size = static_cast<std::size_t>(packet->size);
    const Result<> replaced
        = replaceFile(path.string(), std::string_view(reinterpret_cast<const char*>(packet->data), size));
    if (!replaced) {
        return replaced;
    }
    written += size;
    return {};
}
