#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct AVRational;

// "kelvane-capture-<tag>-<process id>.tmp" beside path, the tag a hash of
// path's file name: where a file is written before it is renamed over path,
// so a reader never sees half of it and two captures never share one. Its
// length does not grow with path's, so it fits wherever path's name fits.
std::string temporaryName(const std::filesystem::path& path);

// Whether a live process on this machine is writing output now: one of its
// temporary names (above) names a process that exists.
bool beingWritten(const std::filesystem::path& output);

// Where a capture cut short goes when path already holds a file it must not
// replace: "<stem>.partial<ext>" beside it, or for attempt n > 1
// "<stem>.partial-<n><ext>", the stem shortened when the name would not fit.
std::filesystem::path partialName(const std::filesystem::path& path, int attempt);

// How finish puts the file in place.
enum class Placing {
    Replace,  // over the output: the file is complete
    KeepExisting,  // as the output only when there is none, else under partialName
};

// The video file: an MP4 or Matroska muxer writing to temporaryName(output)
// and renamed over the output only once its trailer is written. Until then
// an earlier file of that name stays untouched; destroyed unfinished, it
// removes its temporary file. Creating it also removes the temporary files
// that captures to the same output left when they were killed outright: only
// names of temporaryName's pattern for this output, only regular files, and
// only once the process named in them no longer exists.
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
    // Writes one packet encoded elsewhere (copied from another file), its
    // times counted in timeBase, as stream's. The packet is taken over.
    std::string writePacket(AVPacket* encoded, AVRational timeBase, AVStream* stream);
    // Writes the trailer (an MP4 then moves its index to the front), closes
    // the file and renames it into place as placing says.
    std::string finish(Placing placing);
    // The size of the finished file; 0 before finish.
    std::uint64_t bytes() const { return finishedBytes; }
    // Where the finished file is: the output, or a partialName of it.
    const std::string& path() const { return finishedPath; }

private:
    std::string output;
    std::string tempPath;  // "" once renamed or removed
    bool mp4 = false;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    std::uint64_t finishedBytes = 0;
    std::string finishedPath;
};
