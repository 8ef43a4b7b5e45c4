#include "outputFile.h"

#include "avError.h"
#include "encoderSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <climits>
#include <csignal>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace {

constexpr const char* TEMPORARY_PREFIX = "kelvane-capture-";
constexpr const char* TEMPORARY_SUFFIX = ".tmp";

// The output's part of its temporary names (FNV-1a of its file name): the
// same output always gives the same tag, and the tag is short whatever the
// output's name.
std::string outputTag(const fs::path& path)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path.filename().string()) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
    return tag;
}

fs::path folderOf(const fs::path& path)
{
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// The temporary name the process writer writes path under.
std::string temporaryNameOf(const fs::path& path, pid_t writer)
{
    const std::string name
        = TEMPORARY_PREFIX + outputTag(path) + "-" + std::to_string(static_cast<long>(writer)) + TEMPORARY_SUFFIX;
    return (path.parent_path() / name).string();
}

// The process id in a temporary name of this output's ("<prefix><digits>.tmp"
// exactly), or 0 for any other name.
pid_t writerOf(const std::string& name, const std::string& prefix)
{
    const std::string suffix = TEMPORARY_SUFFIX;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 0;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') {
        return 0;
    }
    return static_cast<pid_t>(std::stol(digits));
}

// The writers named in output's temporary names, live or gone.
std::vector<pid_t> writersOf(const fs::path& output)
{
    const std::string prefix = TEMPORARY_PREFIX + outputTag(output) + "-";
    std::vector<pid_t> writers;
    std::error_code ec;
    for (fs::directory_iterator entry(folderOf(output), ec), end; !ec && entry != end; entry.increment(ec)) {
        const pid_t writer = writerOf(entry->path().filename().string(), prefix);
        if (writer > 0) {
            writers.push_back(writer);
        }
    }
    return writers;
}

// A capture killed outright leaves its temporary file behind; it can only be
// told apart from one still being written by its writer being gone. Any
// doubt (the process exists, or may: kill says EPERM) leaves the file alone.
void removeAbandonedTemporaries(const fs::path& output)
{
    for (pid_t writer : writersOf(output)) {
        if (writer == getpid() || kill(writer, 0) == 0 || errno != ESRCH) {
            continue;
        }
        const fs::path path = temporaryNameOf(output, writer);
        std::error_code statusError;
        if (fs::symlink_status(path, statusError).type() == fs::file_type::regular) {
            fs::remove(path, statusError);
        }
    }
}

// Renames from to to unless to exists. EEXIST when it does.
int renameWithoutReplacing(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // A file system without the flag: a hard link refuses an existing name too.
    if (link(from, to) != 0) {
        return -1;
    }
    unlink(from);
    return 0;
}

}  // namespace

std::string temporaryName(const fs::path& path)
{
    return temporaryNameOf(path, getpid());
}

bool beingWritten(const fs::path& output)
{
    for (pid_t writer : writersOf(output)) {
        if (kill(writer, 0) == 0 || errno == EPERM) {
            return true;
        }
    }
    return false;
}

fs::path partialName(const fs::path& path, int attempt)
{
    const std::string suffix = attempt > 1 ? ".partial-" + std::to_string(attempt) : ".partial";
    const std::string extension = path.extension().string();
    std::string stem = path.stem().string();
    const std::size_t room = NAME_MAX - suffix.size() - extension.size();
    if (stem.size() > room) {
        // Cut at the start of a character, so a UTF-8 name stays valid.
        stem.resize(room);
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
    if (format && format->pb) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    av_packet_free(&packet);
    if (!tempPath.empty()) {
        std::remove(tempPath.c_str());
    }
}

std::string OutputFile::create(const std::string& path)
{
    output = path;
    mp4 = isMp4Output(output);
    packet = av_packet_alloc();
    if (!packet) {
        return "out of memory opening the video encoder";
    }
    removeAbandonedTemporaries(output);
    tempPath = temporaryName(output);
    int result = avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "matroska", tempPath.c_str());
    if (result < 0) {
        return "cannot write " + output + ": " + avError(result);
    }
    return "";
}

bool OutputFile::wantsGlobalHeader() const
{
    return format->oformat->flags & AVFMT_GLOBALHEADER;
}

AVStream* OutputFile::addStream()
{
    return avformat_new_stream(format, nullptr);
}

std::string OutputFile::start()
{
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

std::string OutputFile::writePackets(AVCodecContext* codec, AVStream* stream)
{
    for (;;) {
        int result = avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return "";
        }
        if (result < 0) {
            return "cannot encode " + std::string(codec->codec->name) + ": " + avError(result);
        }
        std::string why = writePacket(packet, codec->time_base, stream);
        if (!why.empty()) {
            return why;
        }
    }
}

std::string OutputFile::writePacket(AVPacket* encoded, AVRational timeBase, AVStream* stream)
{
    av_packet_rescale_ts(encoded, timeBase, stream->time_base);
    encoded->stream_index = stream->index;
    encoded->pos = -1;
    int result = av_interleaved_write_frame(format, encoded);
    return result < 0 ? "cannot write " + output + ": " + avError(result) : "";
}

std::string OutputFile::finish(Placing placing)
{
    int result = av_write_trailer(format);
    if (result >= 0 && format->pb->error < 0) {
        result = format->pb->error;
    }
    int closed = avio_closep(&format->pb);
    if (result < 0 || (result = closed) < 0) {
        return "cannot write " + output + ": " + avError(result);
    }
    if (placing == Placing::Replace) {
        if (std::rename(tempPath.c_str(), output.c_str()) != 0) {
            return "cannot replace " + output + ": " + std::strerror(errno);
        }
        finishedPath = output;
    } else {
        // A cut-short file must never take the place of a complete one.
        constexpr int PARTIAL_NAMES = 100;
        std::string target = output;
        for (int attempt = 1; renameWithoutReplacing(tempPath.c_str(), target.c_str()) != 0; ++attempt) {
            if (errno != EEXIST || attempt > PARTIAL_NAMES) {
                return "cannot write " + target + ": " + std::strerror(errno);
            }
            target = partialName(output, attempt).string();
        }
        finishedPath = target;
    }
    tempPath.clear();
    std::error_code ec;
    finishedBytes = fs::file_size(finishedPath, ec);
    return "";
}
