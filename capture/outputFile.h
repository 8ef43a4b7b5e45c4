#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "replaceFile.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct AVRational;

// Where a capture cut short goes when path already holds a file it must not
// replace: "<stem>.partial<ext>" beside it, or for attempt n > 1
// "<stem>.partial-<n><ext>", the stem shortened when the name would not fit.
std::filesystem::path partialName(const std::filesystem::path& path, int attempt);

// How finish puts the file in place.
enum class Placing {
    Replace,  // over the output: the file is complete
    KeepExisting,  // as the output only when there is none, else under partialName
};

// The video file: an MP4 or Matroska muxer writing to the output's temporary
// name (replaceFile.h) and renamed over the output only once its trailer is
// written and it is on the disk. Until then an earlier file of that name
// stays untouched; destroyed unfinished, it removes its temporary file.
// Creating it also removes the temporary files that processes writing the
// same output left when they were killed outright (removeAbandonedTemporaries).
//
// Called from one thread at a time: set up on the capture's thread, written
// from the encoding thread, finished after that thread has ended.
// Every failure is one line in the program's own words.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Sets up the muxer for output, by its extension, and creates the
    // temporary file, empty.
    Result<> create(const std::string& output);
    // Whether the container wants its codecs' headers apart from the stream.
    bool wantsGlobalHeader() const;
    // A new stream of the file; null when out of memory.
    AVStream* addStream();
    // Creates the temporary file and writes the header: every stream must
    // have been added and its parameters set.
    Result<> start();
    // Moves every packet codec has ready into the file as stream's.
    Result<> writePackets(AVCodecContext* codec, AVStream* stream);
    // Writes one packet encoded elsewhere (copied from another file), its
    // times counted in timeBase, as stream's. The packet is taken over.
    Result<> writePacket(AVPacket* encoded, AVRational timeBase, AVStream* stream);
    // Writes the trailer (an MP4 then moves its index to the front), closes
    // the file and renames it into place as placing says.
    Result<> finish(Placing placing);
    // The size of the finished file; 0 before finish.
    std::uint64_t bytes() const { return finishedBytes; }
    // Where the finished file is: the output, or a partialName of it.
    const std::string& path() const { return finishedPath; }

private:
    std::string output;
    FileReplacement replacement;
    bool mp4 = false;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    std::uint64_t finishedBytes = 0;
    std::string finishedPath;
};
