#include "segmentJoin.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "videoEncoder.h"

namespace fs = std::filesystem;

namespace {
constexpr int AUDIO_RATE = VideoEncoder::AUDIO_RATE;
// As the capture's encoder: clean for music at 44,100 Hz stereo.
constexpr std::int64_t AUDIO_BIT_RATE = 192000;

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One segment file open for reading its packets, their times in frames.
struct SegmentReader {
    AVFormatContext* format = nullptr;
    AVPacket* packet = av_packet_alloc();
    int stream = -1;
    AVRational frameTime{1, 60};

    ~SegmentReader()
    {
        avformat_close_input(&format);
        av_packet_free(&packet);
    }

    std::string open(const std::string& path, int fps)
    {
        frameTime = AVRational{1, fps};
        int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (result < 0)
            return "cannot read the segment " + path + ": " + avError(result);
        // Reads the first frames' headers, so the stream's colour and
        // profile are known as the encoder set them.
        result = avformat_find_stream_info(format, nullptr);
        if (result < 0)
            return "cannot read the segment " + path + ": " + avError(result);
        if (format->nb_streams != 1 || format->streams[0]->codecpar->codec_id != AV_CODEC_ID_H264)
            return "the segment " + path + " is not one H.264 stream";
        stream = 0;
        return packet ? "" : "out of memory reading " + path;
    }

    // The next packet, its times in frames; false at the end (why: "") or on error.
    bool next(std::string& why)
    {
        for (;;) {
            av_packet_unref(packet);
            const int result = av_read_frame(format, packet);
            if (result == AVERROR_EOF)
                return false;
            if (result < 0) {
                why = avError(result);
                return false;
            }
            if (packet->stream_index != stream)
                continue;
            av_packet_rescale_ts(packet, format->streams[stream]->time_base, frameTime);
            return true;
        }
    }
};

std::string segmentProblem(SegmentReader& reader, const std::string& path, std::int64_t frames, int fps)
{
    std::string why = reader.open(path, fps);
    if (!why.empty())
        return why;
    std::set<std::int64_t> times;
    std::int64_t count = 0;
    while (reader.next(why)) {
        if (count == 0 && !(reader.packet->flags & AV_PKT_FLAG_KEY))
            return "the segment " + path + " does not start with a keyframe";
        if (reader.packet->pts == AV_NOPTS_VALUE || !times.insert(reader.packet->pts).second)
            return "the segment " + path + " has a frame without a time of its own";
        ++count;
    }
    if (!why.empty())
        return "cannot read the segment " + path + ": " + why;
    if (count != frames)
        return "the segment " + path + " holds " + std::to_string(count) + " frames, not " + std::to_string(frames);
    if (count > 0 && (*times.begin() != 0 || *times.rbegin() != count - 1))
        return "the segment " + path + "'s frames do not run from 0 to " + std::to_string(count - 1) + " at " +
               std::to_string(fps) + " fps";
    return "";
}

// The output being written: the muxer, the copied picture, the music's encoder.
struct JoinedFile {
    const JoinSettings& settings;
    std::string temporary;
    AVFormatContext* format = nullptr;
    AVStream* video = nullptr;
    AVCodecContext* sound = nullptr;
    AVStream* soundStream = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t soundSent = 0;
    std::int64_t soundTotal = 0;

    explicit JoinedFile(const JoinSettings& settings) : settings(settings) {}
    ~JoinedFile()
    {
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&sound);
        swr_free(&resampler);
        av_frame_free(&soundFrame);
        av_packet_free(&packet);
        if (!temporary.empty())
            std::remove(temporary.c_str());
    }

    std::string cannotWrite(int result) const { return "cannot write " + settings.output + ": " + avError(result); }

    std::string open(const AVCodecParameters* picture)
    {
        const bool mp4 = fs::path(settings.output).extension() == ".mp4";
        temporary = settings.output + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
        int result = avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "matroska", temporary.c_str());
        if (result < 0)
            return cannotWrite(result);
        video = avformat_new_stream(format, nullptr);
        packet = av_packet_alloc();
        if (!video || !packet)
            return "out of memory joining " + settings.output;
        avcodec_parameters_copy(video->codecpar, picture);
        video->codecpar->codec_tag = 0;  // the output's container picks its own
        video->time_base = AVRational{1, settings.fps};
        video->avg_frame_rate = AVRational{settings.fps, 1};
        if (!settings.audio.empty()) {
            const std::string why = addSound();
            if (!why.empty())
                return why;
        }
        result = avio_open(&format->pb, temporary.c_str(), AVIO_FLAG_WRITE);
        if (result < 0)
            return cannotWrite(result);
        AVDictionary* options = nullptr;
        if (mp4)
            av_dict_set(&options, "movflags", "+faststart", 0);
        result = avformat_write_header(format, &options);
        av_dict_free(&options);
        return result < 0 ? cannotWrite(result) : "";
    }

    // AAC exactly as the capture's encoder makes it, so the sound decodes to
    // the same samples.
    std::string addSound()
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            return "cannot encode AAC: FFmpeg has no AAC encoder";
        sound = avcodec_alloc_context3(codec);
        soundFrame = av_frame_alloc();
        if (!sound || !soundFrame)
            return "out of memory opening the audio encoder";
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
        sound->sample_rate = AUDIO_RATE;
        av_channel_layout_copy(&sound->ch_layout, &stereo);
        sound->bit_rate = AUDIO_BIT_RATE;
        sound->time_base = AVRational{1, AUDIO_RATE};
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int result = avcodec_open2(sound, codec, nullptr);
        if (result < 0)
            return "cannot open the AAC encoder: " + avError(result);
        soundStream = avformat_new_stream(format, nullptr);
        if (!soundStream)
            return "out of memory opening the audio stream";
        avcodec_parameters_from_context(soundStream->codecpar, sound);
        soundStream->time_base = sound->time_base;
        soundFrame->format = sound->sample_fmt;
        soundFrame->sample_rate = AUDIO_RATE;
        soundFrame->nb_samples = sound->frame_size;
        av_channel_layout_copy(&soundFrame->ch_layout, &stereo);
        result = av_frame_get_buffer(soundFrame, 0);
        if (result < 0)
            return "cannot allocate an audio frame: " + avError(result);
        result = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, AUDIO_RATE, &stereo, AV_SAMPLE_FMT_S16,
                                     AUDIO_RATE, 0, nullptr);
        if (result < 0 || (result = swr_init(resampler)) < 0)
            return "cannot convert the music for AAC: " + avError(result);
        soundTotal = static_cast<std::int64_t>(settings.audio.size() / 2);
        return "";
    }

    std::string writeSoundPackets()
    {
        for (;;) {
            int result = avcodec_receive_packet(sound, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return "";
            if (result < 0)
                return "cannot encode the audio: " + avError(result);
            av_packet_rescale_ts(packet, sound->time_base, soundStream->time_base);
            packet->stream_index = soundStream->index;
            result = av_interleaved_write_frame(format, packet);
            if (result < 0)
                return cannotWrite(result);
        }
    }

    // The music up to the end of frame `frames`, in whole encoder frames;
    // with last, the short remainder too.
    std::string sendSound(std::int64_t frames, bool last)
    {
        if (!sound)
            return "";
        const std::int64_t upTo = std::min(frames * AUDIO_RATE / settings.fps, soundTotal);
        while (soundSent < upTo) {
            const std::int64_t samples = std::min<std::int64_t>(sound->frame_size, upTo - soundSent);
            if (samples < sound->frame_size && !last)
                break;
            int result = av_frame_make_writable(soundFrame);
            if (result < 0)
                return "cannot encode the audio: " + avError(result);
            soundFrame->nb_samples = static_cast<int>(samples);
            const auto* in = reinterpret_cast<const std::uint8_t*>(settings.audio.data() + soundSent * 2);
            result = swr_convert(resampler, soundFrame->data, soundFrame->nb_samples, &in, soundFrame->nb_samples);
            if (result != soundFrame->nb_samples)
                return "cannot convert the music for AAC: " + avError(result < 0 ? result : AVERROR_BUG);
            soundFrame->pts = soundSent;
            result = avcodec_send_frame(sound, soundFrame);
            if (result < 0)
                return "cannot encode the audio: " + avError(result);
            soundSent += samples;
            const std::string why = writeSoundPackets();
            if (!why.empty())
                return why;
        }
        if (last) {
            const int result = avcodec_send_frame(sound, nullptr);
            return result < 0 ? "cannot encode the audio: " + avError(result) : writeSoundPackets();
        }
        return "";
    }

    // A segment packet, its times in frames from the segment's start, moved
    // to the frames before it.
    std::string writePicture(AVPacket* picture, std::int64_t offset)
    {
        picture->pts += offset;
        picture->dts += offset;
        av_packet_rescale_ts(picture, AVRational{1, settings.fps}, video->time_base);
        picture->stream_index = video->index;
        picture->pos = -1;
        const int result = av_interleaved_write_frame(format, picture);
        return result < 0 ? cannotWrite(result) : "";
    }

    std::string finish()
    {
        int result = av_write_trailer(format);
        if (result >= 0 && format->pb->error < 0)
            result = format->pb->error;
        const int closed = avio_closep(&format->pb);
        if (result < 0 || (result = closed) < 0)
            return cannotWrite(result);
        if (std::rename(temporary.c_str(), settings.output.c_str()) != 0)
            return "cannot replace " + settings.output + ": " + std::strerror(errno);
        temporary.clear();
        return "";
    }
};

bool sameEncoding(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->width == b->width && a->height == b->height && a->format == b->format && a->profile == b->profile &&
           a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}
}

std::string checkSegment(const std::string& path, std::int64_t frames, int fps)
{
    av_log_set_level(AV_LOG_QUIET);
    SegmentReader reader;
    return segmentProblem(reader, path, frames, fps);
}

std::string joinSegments(const JoinSettings& settings)
{
    av_log_set_level(AV_LOG_QUIET);
    if (settings.segments.empty() || settings.segments.size() != settings.frames.size())
        return "nothing to join";
    // Every segment whole before the output is touched: a join that fails
    // half way would have cost the time of writing it for nothing.
    for (std::size_t k = 0; k < settings.segments.size(); ++k) {
        SegmentReader reader;
        const std::string why = segmentProblem(reader, settings.segments[k], settings.frames[k], settings.fps);
        if (!why.empty())
            return why;
    }

    JoinedFile joined(settings);
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < settings.segments.size(); ++k) {
        SegmentReader reader;
        std::string why = reader.open(settings.segments[k], settings.fps);
        if (why.empty() && k == 0)
            why = joined.open(reader.format->streams[0]->codecpar);
        if (why.empty() && !sameEncoding(joined.video->codecpar, reader.format->streams[0]->codecpar))
            why = "the segment " + settings.segments[k] + " was encoded with other settings than the first";
        std::int64_t done = 0;
        while (why.empty() && reader.next(why)) {
            why = joined.writePicture(reader.packet, offset);
            if (why.empty())
                why = joined.sendSound(offset + ++done, false);
        }
        if (!why.empty())
            return why;
        offset += settings.frames[k];
    }
    const std::string why = joined.sendSound(offset, true);
    return why.empty() ? joined.finish() : why;
}
