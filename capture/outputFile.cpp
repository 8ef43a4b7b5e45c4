#include "outputFile.h"

#include "avError.h"
#include "encoderSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

std::string temporaryName(const fs::path& path) {
    return path.string() + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
}

OutputFile::~OutputFile() {
    if (format && format->pb) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    av_packet_free(&packet);
    if (!tempPath.empty()) {
        std::remove(tempPath.c_str());
    }
}

std::string OutputFile::create(const std::string& path) {
    output = path;
    mp4 = isMp4Output(output);
    packet = av_packet_alloc();
    if (!packet) {
        return "out of memory opening the video encoder";
    }
    tempPath = temporaryName(output);
    int result = avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "matroska", tempPath.c_str());
    if (result < 0) {
        return "cannot write " + output + ": " + avError(result);
    }
    return "";
}

bool OutputFile::wantsGlobalHeader() const {
    return format->oformat->flags & AVFMT_GLOBALHEADER;
}

AVStream* OutputFile::addStream() {
    return avformat_new_stream(format, nullptr);
}

std::string OutputFile::start() {
    int result = avio_open(&format->pb, tempPath.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        return "cannot write " + output + ": " + avError(result);
    }
    AVDictionary* options = nullptr;
    if (mp4) {
        // The index goes to the front once the file is complete, so it plays
        // while it downloads.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    result = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (result < 0) {
        return "cannot write " + output + ": " + avError(result);
    }
    return "";
}

std::string OutputFile::writePackets(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
        int result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return "";
        }
        if (result < 0) {
            return "cannot encode " + std::string(codec->codec->name) + ": " + avError(result);
        }
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        result = av_interleaved_write_frame(format, packet);
        if (result < 0) {
            return "cannot write " + output + ": " + avError(result);
        }
    }
}

std::string OutputFile::finish() {
    int result = av_write_trailer(format);
    if (result >= 0 && format->pb->error < 0) {
        result = format->pb->error;
    }
    int closed = avio_closep(&format->pb);
    if (result < 0 || (result = closed) < 0) {
        return "cannot write " + output + ": " + avError(result);
    }
    if (std::rename(tempPath.c_str(), output.c_str()) != 0) {
        return "cannot replace " + output + ": " + std::strerror(errno);
    }
    tempPath.clear();
    std::error_code ec;
    finishedBytes = fs::file_size(output, ec);
    return "";
}
