#pragma once

#include <string>

#include "audioFormat.h"

// ffmpeg's output options for a file's sound as raw samples in the programs'
// own format: interleaved signed 16-bit, at its rate and in its channels.
inline std::string rawNativeSoundOptions()
{
    return "-f s16le -ac " + std::to_string(audioFormat::CHANNELS) + " -ar " + std::to_string(audioFormat::SAMPLE_RATE);
}
