#include "segmentJoin.h"

#include <cstring>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audioTrack.h"
#include "avError.h"
#include "outputFile.h"

namespace {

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
        return "the segment " + path + "'s frames do not run from 0 to " + std::to_string(count - 1) + " at "
            + std::to_string(fps) + " fps";
    return "";
}

// The output being written: the copied picture and the music encoded as the
// capture encodes it, so the sound decodes to the same samples.
struct JoinedFile {
    const JoinSettings& settings;
    OutputFile file;
    AudioTrack sound;
    AVStream* video = nullptr;

    explicit JoinedFile(const JoinSettings& settings) : settings(settings) {}

    std::string open(const AVCodecParameters* picture)
    {
        std::string why = file.create(settings.output);
        if (!why.empty())
            return why;
        video = file.addStream();
        if (!video)
            return "out of memory joining " + settings.output;
        avcodec_parameters_copy(video->codecpar, picture);
        video->codecpar->codec_tag = 0;  // the output's container picks its own
        video->time_base = AVRational{1, settings.fps};
        video->avg_frame_rate = AVRational{settings.fps, 1};
        if (!settings.audio.empty() && !(why = sound.open(file, settings.audio)).empty())
            return why;
        return file.start();
    }

    // A segment's packet, its times in frames from the segment's start,
    // placed after the frames before it; then the music up to its end.
    std::string write(AVPacket* picture, std::int64_t offset, std::int64_t framesSoFar)
    {
        picture->pts += offset;
        picture->dts += offset;
        std::string why = file.writePacket(picture, AVRational{1, settings.fps}, video);
        if (why.empty() && !settings.audio.empty())
            why = sound.follow(framesSoFar, settings.fps);
        return why;
    }

    std::string finish(std::int64_t frames)
    {
        const std::string why = settings.audio.empty() ? "" : sound.finish(frames, settings.fps);
        return why.empty() ? file.finish(Placing::Replace) : why;
    }
};

bool sameEncoding(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->width == b->width && a->height == b->height && a->format == b->format && a->profile == b->profile
        && a->extradata_size == b->extradata_size
        && (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}
}

std::string checkSegment(const std::string& path, std::int64_t frames, int fps)
{
    SegmentReader reader;
    return segmentProblem(reader, path, frames, fps);
}

std::string joinSegments(const JoinSettings& settings)
{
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
        while (why.empty() && reader.next(why))
            why = joined.write(reader.packet, offset, offset + ++done);
        if (!why.empty())
            return why;
        offset += settings.frames[k];
    }
    return joined.finish(offset);
}
