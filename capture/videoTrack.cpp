#include "videoTrack.h"

#include "avError.h"
#include "outputFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

// The encoder's time only hides behind the drawing when a core is free for
// it; a software renderer takes them all, so every millisecond of encoding
// lengthens every frame. "veryfast" encodes 2.6 times faster than "medium"
// for files about 13% larger at equal quality, which keeps the encoding to
// about an eighth of the drawing time at 640x360.
constexpr const char* X264_PRESET = "veryfast";
// Sub-pixel motion refinement 1 instead of the preset's 2: on the demo's
// frames it encodes in a quarter less time for files 1% larger at the same
// PSNR (measured at 640x360 against a lossless capture). One B-frame
// instead of the preset's three: see VideoTrack::open. The diamond motion
// search instead of the hexagon, no weighted prediction (it pays on fades)
// and B-frames placed at once instead of tried: together 10 to 20% less
// encoding time for files 1 to 2% larger at the same PSNR (measured alike on 300
// frames of the drop at 640x360 and 60 at 1080p).
constexpr const char* X264_PARAMS = "subme=1:bframes=1:me=dia:weightp=0:b-adapt=0";
constexpr int X264_LOOKAHEAD = 1;  // frames; see VideoTrack::open

}  // namespace

VideoTrack::~VideoTrack()
{
    avcodec_free_context(&codec);
}

Result<> VideoTrack::open(OutputFile& output, const EncoderSettings& s)
{
    file = &output;
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) {
        return failed("cannot encode H.264: FFmpeg has no libx264");
    }
    codec = avcodec_alloc_context3(h264);
    if (!codec) {
        return failed("out of memory opening the video encoder");
    }
    codec->width = s.width;
    codec->height = s.height;
    codec->time_base = AVRational{1, s.fps};
    codec->framerate = AVRational{s.fps, 1};
    codec->pix_fmt = PIXELS;
    // The demo draws sRGB, whose primaries are BT.709's; say so, so players
    // do not guess BT.601 for small sizes.
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->colorspace = AVCOL_SPC_BT709;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_BT709;
    // What a capture task reserves on a node is mostly x264's frames: each
    // frame of its look-ahead and each B-frame waiting for its anchor holds
    // the picture and its quarter-size copy (6 MB at 1080p), each
    // reference the picture and its half-pixel planes (12 MB). Its
    // defaults (40 frames, 1.5 frame threads a core) took 400 MB and more
    // on more cores. One thread holds one set of frames, and a 1-frame
    // look-ahead with one B-frame (so no B-frame reference) holds 51 MB
    // less at 1080p than veryfast's 3 B-frames and a 5-frame look-ahead,
    // in the same encoding time, for files no larger on the demo's frames
    // (measured on a lossless 1080p capture of the drop). Whether those
    // frames sit in huge pages is the process's to say (processPolicy.h).
    // x264 on the encoding thread alone. The renderer's threads already
    // keep every core busy, so slice threads of x264's own gain no time:
    // they only wake each other many times a frame and took more CPU time
    // for the same frames (measured at 640x360 on two cores). One thread
    // also encodes the same bytes on any machine, however many cores it has.
    codec->thread_count = 1;
    if (file->wantsGlobalHeader()) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    av_opt_set(codec->priv_data, "preset", X264_PRESET, 0);
    av_opt_set(codec->priv_data, "x264-params", X264_PARAMS, 0);
    av_opt_set(codec->priv_data, "crf", std::to_string(s.crf).c_str(), 0);
    av_opt_set_int(codec->priv_data, "rc-lookahead", X264_LOOKAHEAD, 0);
    int result = avcodec_open2(codec, h264, nullptr);
    if (result < 0) {
        return failed("cannot open the " + std::string(h264->name) + " encoder: " + avError(result));
    }
    stream = file->addStream();
    if (!stream) {
        return failed("out of memory opening the video stream");
    }
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    return {};
}

Result<> VideoTrack::encode(AVFrame* frame, std::int64_t index)
{
    frame->pts = index;
    int result = avcodec_send_frame(codec, frame);
    if (result < 0) {
        return failed("cannot encode frame " + std::to_string(index) + ": " + avError(result));
    }
    return file->writePackets(codec, stream);
}

Result<> VideoTrack::flush()
{
    int result = avcodec_send_frame(codec, nullptr);
    if (result < 0) {
        return failed("cannot encode H.264: " + avError(result));
    }
    return file->writePackets(codec, stream);
}
