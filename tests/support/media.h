#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the tests read of a video, a picture or a folder from outside, as a
// user would: through ffprobe and ffmpeg (found once, when the build is
// configured) and the file system. Each call runs the program to its end and
// returns what it printed; a file it cannot read gives empty answers, which
// the test's own expectations then show.

// Standard output of `ffmpeg -v error ARGUMENTS` and `ffprobe -v error
// ARGUMENTS`; the arguments are shell text, paths in them shellQuoted.
std::string ffmpegOutput(const std::string& arguments);
std::string ffprobeOutput(const std::string& arguments);

// ffprobe's key=value answers for the entries asked ("stream=duration") of
// one stream ("v:0", "a:0"), frames counted.
std::map<std::string, std::string> probe(const std::string& file, const std::string& stream,
                                         const std::string& entries);
// Every stream's codec_type, in order: {"video", "audio"}.
std::vector<std::string> streamTypes(const std::string& file);
double probedSeconds(const std::string& file, const std::string& stream);
// Every frame's presentation time as ffprobe writes it, in time order.
std::vector<std::string> frameTimes(const std::string& file);

// The pictures as the decoder gives them (no conversion), every frame in
// presentation order; and the same as 8-bit RGB, top row first.
std::string decodedPictures(const std::string& file);
std::string decodedRgbPictures(const std::string& file);
// The sound as the decoder gives it, as 32-bit floats; and as the programs'
// own interleaved 16-bit stereo at their rate.
std::string decodedSound(const std::string& file);
std::vector<std::int16_t> decodedStereo(const std::string& file);
// Left and right mixed, as floats from -1 to 1.
std::vector<float> mono(const std::vector<std::int16_t>& stereo);

// The folder's entries by name, each a file's contents or "<folder>".
std::map<std::string, std::string> folderContents(const std::string& folder);
// The same for everything below the folder, by full path.
std::map<std::string, std::string> treeContents(const std::string& folder);
