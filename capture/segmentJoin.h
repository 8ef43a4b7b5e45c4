#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"

// The pieces of a farmed capture and their join. A segment is a video-only
// MP4 that the capture's encoder wrote for a run of frames: H.264 starting
// with a keyframe that needs no earlier frame, its frames' times 0, 1/fps,
// 2/fps... The join puts the segments' packets one after the other as they
// are (the picture is not encoded again), encodes the music once under the
// whole run, and writes the video as the capture's encoder does: MP4 or
// Matroska by the output's extension, into its temporary (replaceFile.h)
// renamed over the output only once complete, so a failed join leaves no
// temporary file and an earlier file of that name untouched.
//
// Like the encoder, this is FFmpeg's side only: nothing is printed, and a
// failure is one line in the program's words, naming the file.

// Whether the file is a whole segment of `frames` frames at fps: it opens,
// holds one H.264 stream and nothing else, starts with a keyframe, and its
// frames' times are exactly 0 to frames - 1 over fps, each once.
Result<> checkSegment(const std::string& path, std::int64_t frames, int fps);

struct JoinSettings {
    std::string output;  // .mp4 or .mkv
    std::vector<std::string> segments;  // in order
    std::vector<std::int64_t> frames;  // each segment's frame count
    int fps = 60;
    // The music under the whole run, interleaved stereo 16-bit at 44,100 Hz,
    // its first sample at the first frame; empty for a video without sound.
    // The sound lasts as long as the frames, cut at the music's end.
    std::span<const std::int16_t> audio;
};

// Checks every segment (as checkSegment, and that all were encoded alike),
// then writes the output.
Result<> joinSegments(const JoinSettings& settings);
