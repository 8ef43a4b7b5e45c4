#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

// Part of the audio layer: turns a music file into the one layout everything
// else plays and analyses. It needs no output device, so programs that only
// look at the music (the editor's music column, the offline capture) decode
// exactly as the runner does.
namespace audioPlayer {

// Decodes the whole file (MP3, WAV, FLAC, Ogg...) to OUTPUT_RATE interleaved
// stereo 16-bit. It fails when the file cannot be read or holds no audio; the
// caller reports it. A path to anything but a regular file (a named pipe, a
// device) is refused without waiting on it, the reason saying so ("not a
// regular file", or why it cannot be opened); for a file that is no audio
// the reason is empty, as the decoder says no more. Any thread.
Result<std::vector<std::int16_t>> decodeFile(const char* path);

// Whether the file is a regular file whose header the decoder reads as
// sound: a quick look (no decoding, never waiting on a pipe) for a program
// that must not switch to music it cannot play. Any thread.
bool looksLikeMusic(const char* path);

}  // namespace audioPlayer
