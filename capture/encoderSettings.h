#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audioFormat.h"
#include "result.h"

// What the capture's encoder is asked to write, and the checks that refuse
// it before anything is drawn. Plain data and pure checks: nothing here
// touches FFmpeg, and only the checks look at the file system.

// What to write. Audio: the music of the captured range, interleaved stereo
// 16-bit (audioFormat's) at AUDIO_RATE, its first sample at the first frame's instant; empty
// for a file without audio (always ignored for PNG frames). The span must stay
// valid until the encoder's `finish` or `abandon` returns.
struct EncoderSettings {
    static constexpr int AUDIO_RATE = audioFormat::SAMPLE_RATE;
    // What a capture writes unless told otherwise, and the bounds the checks
    // hold it to; the capture's options take theirs from here.
    static constexpr int DEFAULT_WIDTH = 1920;
    static constexpr int DEFAULT_HEIGHT = 1080;
    static constexpr int DEFAULT_FPS = 60;
    static constexpr int MAX_FPS = 1000;
    static constexpr int DEFAULT_CRF = 18;  // clean at 1080p without a file of lossless size
    static constexpr int MAX_CRF = 51;

    std::string output;  // the file (.mp4, .mkv), or with pngFrames the folder
    bool pngFrames = false;
    int width = DEFAULT_WIDTH;
    int height = DEFAULT_HEIGHT;
    int fps = DEFAULT_FPS;
    int crf = DEFAULT_CRF;  // H.264 constant rate factor, 0 (lossless) to MAX_CRF
    std::span<const std::int16_t> audio;
};

// Whether these settings can be written, and if not the one-line reason:
// unknown extension, folder missing or not writable, odd width or height for
// H.264, a rate or quality out of range... Creates no file or folder.
Result<> checkEncoderSettings(const EncoderSettings& settings);

// Whether a video output is an MP4 (by its extension, in any case); the other
// video type the checks let through is Matroska.
bool isMp4Output(const std::string& output);
