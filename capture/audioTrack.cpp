/*
 * Encodes 16-bit stereo music as AAC and writes it to the output file in step with the number of
 * pictures. open prepares the encoder, its stream, the sample converter and one frame that is used
 * again and again. follow and finish turn a picture count into a position in the music, and send
 * advances `sent` to it, writing packets out after each frame. open must have succeeded first, and
 * finish comes last, because a drained encoder takes no more frames.
 */
#include "audioTrack.h"

#include "avError.h"
#include "encoderSettings.h"
#include "outputFile.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int RATE = EncoderSettings::AUDIO_RATE;
// Clean for music at 44,100 Hz stereo, small beside the video.
constexpr std::int64_t BIT_RATE = 192000;

// The music that belongs with the first `frames` pictures, in stereo frames:
// exact, so no rounding drifts over a long capture.
std::int64_t musicEnd(std::int64_t frames, int fps)
{
    // Multiplying before dividing rounds down only once: at 24 fps one picture ends at 1,837 and
    // two at 3,675, not 3,674. fps must not be zero.
    return frames * RATE / fps;
}

}  // namespace

AudioTrack::~AudioTrack()
{
    // These calls accept null, so a track that was never opened, or failed halfway, can be
    // destroyed too. The stream belongs to the file and is not freed here.
    avcodec_free_context(&codec);
    swr_free(&converter);
    av_frame_free(&frame);
}

Result<> AudioTrack::open(OutputFile& output, std::span<const std::int16_t> samples)
{
    file = &output;
    music = samples;
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) {
        return failed("cannot encode AAC: FFmpeg has no AAC encoder");
    }
    codec = avcodec_alloc_context3(aac);
    frame = av_frame_alloc();
    if (!codec || !frame) {
        return failed("out of memory opening the audio encoder");
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;  // not const: swr_alloc_set_opts2 takes it so
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = RATE;
    av_channel_layout_copy(&codec->ch_layout, &stereo);
    codec->bit_rate = BIT_RATE;
    codec->time_base = AVRational{1, RATE};
    // The flag must be set before avcodec_open2, which is when the encoder decides where its
    // header data goes.
    if (file->wantsGlobalHeader()) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int result = avcodec_open2(codec, aac, nullptr);
    if (result < 0) {
        return failed("cannot open the AAC encoder: " + avError(result));
    }
    stream = file->addStream();
    if (!stream) {
        return failed("out of memory opening the audio stream");
    }
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;

    frame->format = codec->sample_fmt;
    frame->sample_rate = RATE;
    // The encoder sets frame_size when it opens, so the buffer can be allocated only now. It has
    // room for a full frame, and a shorter last one fits as well.
    frame->nb_samples = codec->frame_size;
    av_channel_layout_copy(&frame->ch_layout, &stereo);
    result = av_frame_get_buffer(frame, 0);
    if (result < 0) {
        return failed("cannot allocate an audio frame: " + avError(result));
    }
    // Same rate in and out: only the sample format changes, so the
    // converter holds nothing back and stays sample-exact.
    result = swr_alloc_set_opts2(&converter, &stereo, AV_SAMPLE_FMT_FLTP, RATE, &stereo, AV_SAMPLE_FMT_S16, RATE, 0,
                                 nullptr);
    if (result < 0 || (result = swr_init(converter)) < 0) {
        return failed("cannot convert the music for AAC: " + avError(result));
    }
    // The span counts single values, two per stereo frame: 88,200 values are 44,100 frames.
    total = static_cast<std::int64_t>(music.size() / audioFormat::CHANNELS);
    return {};
}

Result<> AudioTrack::follow(std::int64_t frames, int fps)
{
    return send(musicEnd(frames, fps), false);
}

Result<> AudioTrack::finish(std::int64_t frames, int fps)
{
    if (Result<> done = send(musicEnd(frames, fps), true); !done) {
        return done;
    }
    // A null frame tells the encoder that the input has ended, so that it releases the packets it
    // still holds for writePackets to collect.
    int result = avcodec_send_frame(codec, nullptr);
    if (result < 0) {
        return failed("cannot encode the audio: " + avError(result));
    }
    return file->writePackets(codec, stream);
}

Result<> AudioTrack::send(std::int64_t upTo, bool last)
{
    // Pictures that run on past the music get no further sound.
    upTo = std::min(upTo, total);
    while (sent < upTo) {
        const std::int64_t samples = std::min<std::int64_t>(codec->frame_size, upTo - sent);
        // With 1,024-sample frames at 60 fps, the first picture's 735 samples wait; the second
        // brings 1,470, so one frame goes out and 446 stay for later calls.
        if (samples < codec->frame_size && !last) {
            break;
        }
        // The encoder may still hold a reference to the last buffer, which must not be
        // overwritten; this call swaps in a new one if so.
        int result = av_frame_make_writable(frame);
        if (result < 0) {
            return failed("cannot encode the audio: " + avError(result));
        }
        frame->nb_samples = static_cast<int>(samples);
        const auto* in = reinterpret_cast<const std::uint8_t*>(music.data() + sent * audioFormat::CHANNELS);
        result = swr_convert(converter, frame->data, frame->nb_samples, &in, frame->nb_samples);
        if (result != frame->nb_samples) {
            return failed("cannot convert the music for AAC: " + avError(result < 0 ? result : AVERROR_BUG));
        }
        // The time base is one sample, so the position in the music is also the timestamp.
        frame->pts = sent;
        result = avcodec_send_frame(codec, frame);
        if (result < 0) {
            return failed("cannot encode the audio: " + avError(result));
        }
        sent += samples;
        if (Result<> done = file->writePackets(codec, stream); !done) {
            return done;
        }
    }
    return {};
}
