#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audioFormat.h"

// What the capture's encoder is asked to write, and the checks that refuse
// it before anything is drawn. Plain data and pure checks: nothing here
// touches FFmpeg, and only the checks look at the file system.

// What to write. Audio: the music of the captured range, interleaved stereo
// 16-bit (audioFormat's) at AUDIO_RATE, its first sample at the first frame's instant; empty
// for a file without audio (always ignored for PNG frames). The span must stay
// valid until the encoder's `finish` or `abandon` returns.
struct EncoderSettings {
    static constexpr int AUDIO_RATE = audioFormat::SAMPLE_RATE;

    std::string output;  // the file (.mp4, .mkv), or with pngFrames the folder
    bool pngFrames = false;
    int width = 1920;
    int height = 1080;
    int fps = 60;
    int crf = 18;  // H.264 constant rate factor, 0 (lossless) to 51
    std::span<const std::int16_t> audio;
};

// The one-line reason these settings cannot be written ("" when they can):
// unknown extension, folder missing or not writable, odd width or height for
// H.264, a rate or quality out of range... Creates no file or folder.
std::string encoderSettingsProblem(const EncoderSettings& settings);

// Whether a video output is an MP4 (by its extension, in any case); the other
// video type the checks let through is Matroska.
bool isMp4Output(const std::string& output);
