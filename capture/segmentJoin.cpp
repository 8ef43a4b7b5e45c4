/*
 * Checks segment files and joins them by copying their packets into one output. joinSegments goes
 * through the segments twice: first checking each from start to end, then reopening each and
 * passing its packets to JoinedFile, which shifts their times and brings the music along.
 * SegmentReader gives packet times in frames on both passes, so checks and offsets work in whole
 * numbers.
 */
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
    // Allocated here, where a failure cannot be returned; open tests it.
    AVPacket* packet = av_packet_alloc();
    int stream = -1;
    AVRational frameTime{1, 60};

    ~SegmentReader()
    {
        // Accepts a null context, so a reader that never opened can be destroyed too.
        avformat_close_input(&format);
        av_packet_free(&packet);
    }

    Result<> open(const std::string& path, int fps)
    {
        frameTime = AVRational{1, fps};
        int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (result < 0)
            return failed("cannot read the segment " + path + ": " + avError(result));
        // Reads the first frames' headers, so the stream's colour and
        // profile are known as the encoder set them.
        result = avformat_find_stream_info(format, nullptr);
        if (result < 0)
            return failed("cannot read the segment " + path + ": " + avError(result));
        if (format->nb_streams != 1 || format->streams[0]->codecpar->codec_id != AV_CODEC_ID_H264)
            return failed("the segment " + path + " is not one H.264 stream");
        stream = 0;
        if (!packet)
            return failed("out of memory reading " + path);
        return {};
    }

    // Whether there is a next packet (its times in frames), false at the
    // end, or why it cannot be read.
    Result<bool> next()
    {
        for (;;) {
            // Reading does not release the packet before it. After the output has taken a packet
            // over it is blank, and this does nothing.
            av_packet_unref(packet);
            const int result = av_read_frame(format, packet);
            if (result == AVERROR_EOF)
                return false;
            if (result < 0)
                return failed(avError(result));
            if (packet->stream_index != stream)
                continue;
            // At 60 fps, a time of 512 in a 1/15360 base becomes frame 2.
            av_packet_rescale_ts(packet, format->streams[stream]->time_base, frameTime);
            return true;
        }
    }
};

// Reads to the end of the file, so the reader is used up afterwards and joining needs a new one.
Result<> checkSegmentWith(SegmentReader& reader, const std::string& path, std::int64_t frames, int fps)
{
    if (Result<> opened = reader.open(path, fps); !opened)
        return opened;
    // Packets come in decoding order, which may differ from display order (0, 2, 1); the set sorts
    // their times.
    std::set<std::int64_t> times;
    std::int64_t count = 0;
    for (;;) {
        const Result<bool> read = reader.next();
        if (!read)
            return failed("cannot read the segment " + path + ": " + read.error().reason);
        if (!*read)
            break;
        if (count == 0 && !(reader.packet->flags & AV_PKT_FLAG_KEY))
            return failed("the segment " + path + " does not start with a keyframe");
        // insert reports false when that time was already there, so a repeated frame is refused
        // here.
        if (reader.packet->pts == AV_NOPTS_VALUE || !times.insert(reader.packet->pts).second)
            return failed("the segment " + path + " has a frame without a time of its own");
        ++count;
    }
    if (count != frames)
        return failed("the segment " + path + " holds " + std::to_string(count) + " frames, not "
                      + std::to_string(frames));
    // The times are distinct, so count of them with smallest 0 and largest count - 1 leave no gap:
    // of three frames, 0, 1, 3 fails because 3 is not 2. An empty set has no first element, hence
    // the test of count.
    if (count > 0 && (*times.begin() != 0 || *times.rbegin() != count - 1))
        return failed("the segment " + path + "'s frames do not run from 0 to " + std::to_string(count - 1) + " at "
                      + std::to_string(fps) + " fps");
    return {};
}

// The output being written: the copied picture and the music encoded as the
// capture encodes it, so the sound decodes to the same samples.
struct JoinedFile {
    // Held by reference, so the settings must outlive this object.
    const JoinSettings& settings;
    OutputFile file;
    AudioTrack sound;
    AVStream* video = nullptr;

    explicit JoinedFile(const JoinSettings& settings) : settings(settings) {}

    Result<> open(const AVCodecParameters* picture)
    {
        if (Result<> created = file.create(settings.output); !created)
            return created;
        video = file.addStream();
        if (!video)
            return failed("out of memory joining " + settings.output);
        // The copy owns its codec header bytes, so it stays valid for comparing later segments
        // after the first one's reader has closed.
        avcodec_parameters_copy(video->codecpar, picture);
        video->codecpar->codec_tag = 0;  // the output's container picks its own
        video->time_base = AVRational{1, settings.fps};
        video->avg_frame_rate = AVRational{settings.fps, 1};
        // Opened before start, because the header written there has to cover the sound's stream as
        // well.
        if (!settings.audio.empty())
            if (Result<> opened = sound.open(file, settings.audio); !opened)
                return opened;
        return file.start();
    }

    // A segment's packet, its times in frames from the segment's start,
    // placed after the frames before it; then the music up to its end.
    Result<> write(AVPacket* picture, std::int64_t offset, std::int64_t framesSoFar)
    {
        // Both times move by the same amount, which keeps decoding and display order: after a
        // segment of 120 frames, frame 5 becomes 125.
        picture->pts += offset;
        picture->dts += offset;
        Result<> written = file.writePacket(picture, AVRational{1, settings.fps}, video);
        if (written && !settings.audio.empty())
            written = sound.follow(framesSoFar, settings.fps);
        return written;
    }

    Result<> finish(std::int64_t frames)
    {
        // The sound ends before the file does, as nothing can follow the trailer.
        if (!settings.audio.empty())
            if (Result<> sounded = sound.finish(frames, settings.fps); !sounded)
                return sounded;
        return file.finish(Placing::Replace);
    }
};

bool sameEncoding(const AVCodecParameters* a, const AVCodecParameters* b)
{
    // The output keeps the first segment's codec header for the whole picture, so a segment with a
    // different one could not be decoded properly by it. With no header bytes the pointers may be
    // null, so they are not compared.
    return a->width == b->width && a->height == b->height && a->format == b->format && a->profile == b->profile
        && a->extradata_size == b->extradata_size
        && (a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}
}

Result<> checkSegment(const std::string& path, std::int64_t frames, int fps)
{
    SegmentReader reader;
    return checkSegmentWith(reader, path, frames, fps);
}

Result<> joinSegments(const JoinSettings& settings)
{
    // The two lists run in parallel, one frame count for each segment.
    if (settings.segments.empty() || settings.segments.size() != settings.frames.size())
        return failed("nothing to join");
    // Every segment whole before the output is touched: a join that fails
    // half way would have cost the time of writing it for nothing.
    for (std::size_t k = 0; k < settings.segments.size(); ++k) {
        SegmentReader reader;
        if (Result<> whole = checkSegmentWith(reader, settings.segments[k], settings.frames[k], settings.fps); !whole)
            return whole;
    }

    JoinedFile joined(settings);
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < settings.segments.size(); ++k) {
        SegmentReader reader;
        Result<> joining = reader.open(settings.segments[k], settings.fps);
        // The output is opened from the first segment's parameters, once all segments have passed
        // the check.
        if (joining && k == 0)
            joining = joined.open(reader.format->streams[0]->codecpar);
        // Testing joining first matters: when opening failed, joined.video may be null.
        if (joining && !sameEncoding(joined.video->codecpar, reader.format->streams[0]->codecpar))
            joining = failed("the segment " + settings.segments[k] + " was encoded with other settings than the first");
        std::int64_t done = 0;
        // The first failure stays in joining and ends the loop. With offset 120, the next
        // segment's first packet is written with 121 frames so far.
        while (joining) {
            const Result<bool> read = reader.next();
            if (!read)
                joining = failed(read.error());
            else if (!*read)
                break;
            else
                joining = joined.write(reader.packet, offset, offset + ++done);
        }
        if (!joining)
            return joining;
        // The first pass proved this count equal to the packets in the file, so the next segment
        // starts right after the last frame.
        offset += settings.frames[k];
    }
    return joined.finish(offset);
}
