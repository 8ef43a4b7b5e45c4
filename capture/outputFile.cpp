/*
 * Muxes encoded packets into a temporary file and puts that file in place at the end. The calls
 * build on one muxer context, so they must come in order: create, addStream for each stream,
 * start, the packet writes, then finish. create reserves the temporary through the replacement,
 * start opens it for writing and puts down the header, and finish adds the trailer, closes it and
 * renames it.
 */
#include "outputFile.h"

#include "avError.h"
#include "encoderSettings.h"

#include <climits>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

fs::path partialName(const fs::path& path, int attempt)
{
    const std::string suffix = attempt > 1 ? ".partial-" + std::to_string(attempt) : ".partial";
    const std::string extension = path.extension().string();
    std::string stem = path.stem().string();
    // Counted in bytes, not characters: where NAME_MAX is 255, ".partial" and ".mp4" leave 255 - 8
    // - 4 = 243 for the stem.
    const std::size_t room = NAME_MAX - suffix.size() - extension.size();
    if (stem.size() > room) {
        // Cut at the start of a character, so a UTF-8 name stays valid.
        stem.resize(room);
        // Continuation bytes go first, then the lead byte below. A whole last character outside
        // ASCII goes too: a stem ending in C3 A9 loses both bytes.
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) {
            stem.pop_back();
        }
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) {
            stem.pop_back();
        }
    }
    return path.parent_path() / (stem + suffix + extension);
}

OutputFile::~OutputFile()
{
    // Still open when finish was not reached; freeing the context would not close it. The
    // replacement member is destroyed after this body, so the file is closed by then.
    if (format && format->pb) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    av_packet_free(&packet);
}

Result<> OutputFile::create(const std::string& path)
{
    output = path;
    mp4 = isMp4Output(output);
    packet = av_packet_alloc();
    if (!packet) {
        return failed("out of memory opening the video encoder");
    }
    removeAbandonedTemporaries(output);
    if (Result<> begun = replacement.begin(output); !begun) {
        return begun;
    }
    // The muxer reads the file back by this name to move an MP4's index.
    int result
        = avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "matroska", replacement.temporary().c_str());
    if (result < 0) {
        return failed("cannot write " + output + ": " + avError(result));
    }
    return {};
}

bool OutputFile::wantsGlobalHeader() const
{
    return format->oformat->flags & AVFMT_GLOBALHEADER;
}

AVStream* OutputFile::addStream()
{
    return avformat_new_stream(format, nullptr);
}

Result<> OutputFile::start()
{
    // The muxer writes the file by its name; the replacement holds it open
    // for the sync at the end.
    int result = avio_open(&format->pb, replacement.temporary().c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        return failed("cannot write " + output + ": " + avError(result));
    }
    AVDictionary* options = nullptr;
    if (mp4) {
        // The index goes to the front once the file is complete, so it plays
        // while it downloads.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    result = avformat_write_header(format, &options);
    // The muxer leaves the entries it did not use in the dictionary, so it is freed whether or not
    // the header was written.
    av_dict_free(&options);
    if (result < 0) {
        return failed("cannot write " + output + ": " + avError(result));
    }
    return {};
}

Result<> OutputFile::writePackets(AVCodecContext* codec, AVStream* stream)
{
    for (;;) {
        int result = avcodec_receive_packet(codec, packet);
        // Both are normal ends: the encoder wants another frame, or it has been flushed and is
        // empty.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return {};
        }
        if (result < 0) {
            return failed("cannot encode " + std::string(codec->codec->name) + ": " + avError(result));
        }
        if (Result<> done = writePacket(packet, codec->time_base, stream); !done) {
            return done;
        }
    }
}

Result<> OutputFile::writePacket(AVPacket* encoded, AVRational timeBase, AVStream* stream)
{
    // The stream's time base is read here because writing the header may have changed it. From
    // 1/60 to 1/15360, time 3 becomes 768.
    av_packet_rescale_ts(encoded, timeBase, stream->time_base);
    encoded->stream_index = stream->index;
    // A copied packet still carries its byte position in the file it came from, which means
    // nothing here.
    encoded->pos = -1;
    int result = av_interleaved_write_frame(format, encoded);
    if (result < 0) {
        return failed("cannot write " + output + ": " + avError(result));
    }
    return {};
}

Result<> OutputFile::finish(Placing placing)
{
    int result = av_write_trailer(format);
    // A failed write can stay recorded in the I/O context without the trailer call returning it.
    if (result >= 0 && format->pb->error < 0) {
        result = format->pb->error;
    }
    // Closed even after a failed trailer. The earlier error is the one reported; the close's own
    // counts when there was none.
    int closed = avio_closep(&format->pb);
    if (result < 0 || (result = closed) < 0) {
        return failed("cannot write " + output + ": " + avError(result));
    }
    if (placing == Placing::Replace) {
        if (Result<> placed = replacement.commit(); !placed) {
            return placed;
        }
        finishedPath = output;
    } else {
        // A cut-short file must never take the place of a complete one.
        constexpr int PARTIAL_NAMES = 100;
        std::string target = output;
        for (int attempt = 1;; ++attempt) {
            bool taken = false;
            const Result<> placed = replacement.commitAsNew(target, taken);
            if (placed) {
                break;
            }
            // Attempt 1 tries the output itself, attempt 2 ".partial", attempt 3 ".partial-2", up
            // to ".partial-100" at attempt 101. A failure other than a taken name ends the search
            // at once.
            if (!taken || attempt > PARTIAL_NAMES) {
                return placed;
            }
            target = partialName(output, attempt).string();
        }
        finishedPath = target;
    }
    std::error_code ec;
    finishedBytes = fs::file_size(finishedPath, ec);
    return {};
}
