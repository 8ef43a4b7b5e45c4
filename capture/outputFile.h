#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

// "<path>.<process id>.tmp": where a file is written before it is renamed
// over path, so a reader never sees half of it and two captures never share one.
std::string temporaryName(const std::filesystem::path& path);

// The video file: an MP4 or Matroska muxer writing to temporaryName(output)
// and renamed over the output only once its trailer is written. Until then
// an earlier file of that name stays untouched; destroyed unfinished, it
// removes its temporary file.
//
// Called from one thread at a time: set up on the capture's thread, written
// from the encoding thread, finished after that thread has ended.
// Every failure returns one line in the program's own words, "" on success.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Sets up the muxer for output, by its extension. Creates no file yet.
    std::string create(const std::string& output);
    // Whether the container wants its codecs' headers apart from the stream.
    bool wantsGlobalHeader() const;
    // A new stream of the file; null when out of memory.
    AVStream* addStream();
    // Creates the temporary file and writes the header: every stream must
    // have been added and its parameters set.
    std::string start();
    // Moves every packet codec has ready into the file as stream's.
    std::string writePackets(AVCodecContext* codec, AVStream* stream);
    // Writes the trailer (an MP4 then moves its index to the front), closes
    // the file and renames it into place.
    std::string finish();
    // The size of the finished file; 0 before finish.
    std::uint64_t bytes() const { return finishedBytes; }

private:
    std::string output;
    std::string tempPath;  // "" once renamed or removed
    bool mp4 = false;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    std::uint64_t finishedBytes = 0;
};
