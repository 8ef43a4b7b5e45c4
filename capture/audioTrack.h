#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "result.h"

class OutputFile;
struct AVCodecContext;
struct AVFrame;
struct AVStream;
struct SwrContext;

// The sound stream of a video file: the music as AAC at 44,100 Hz stereo,
// written as the pictures advance so the file stays interleaved. Once frame
// i is encoded it holds the music up to stereo frame
// floor((i + 1) × rate / fps), in exact integer arithmetic, so a capture
// stopped early holds audio exactly as long as its video.
//
// AAC primes itself: its packets start 1,024 samples before the music. The
// muxer places them so music sample 0 plays with picture 0 (an MP4 marks the
// priming in its edit list; Matroska shifts every stream by it).
//
// Opened on the capture's thread, then fed on the encoding thread only.
// Every failure is one line in the program's own words.
class AudioTrack {
public:
    AudioTrack() = default;
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // Opens the encoder and adds its stream to file, which must outlive it,
    // as must music (interleaved stereo 16-bit).
    Result<> open(OutputFile& file, std::span<const std::int16_t> music);
    // Encodes the music that belongs with the first `frames` pictures, in
    // whole AAC frames.
    Result<> follow(std::int64_t frames, int fps);
    // Encodes the rest up to the end of the last of `frames` pictures (or
    // of the music) and drains the encoder into the file.
    Result<> finish(std::int64_t frames, int fps);

private:
    // Hands the encoder the music up to stereo frame upTo (clamped to the
    // music's end) in whole encoder frames; with last, the remainder as well.
    Result<> send(std::int64_t upTo, bool last);

    OutputFile* file = nullptr;
    std::span<const std::int16_t> music;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;  // the file's
    SwrContext* converter = nullptr;
    AVFrame* frame = nullptr;
    std::int64_t sent = 0;  // stereo frames handed to the encoder
    std::int64_t total = 0;  // stereo frames of music there are
};
