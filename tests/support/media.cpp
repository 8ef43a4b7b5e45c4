/*
 * Runs ffmpeg and ffprobe through the shell and turns what they print into strings, numbers and
 * maps that tests can compare. The probing and decoding functions build an argument string, quote
 * the file name with shellQuoted and hand it to ffprobeOutput or ffmpegOutput. The folder
 * functions read the file system directly.
 */
#include "media.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "audioFormat.h"
#include "process.h"
#include "rawSound.h"

namespace fs = std::filesystem;

namespace {
std::string contentsOf(const fs::directory_entry& entry)
{
    return entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
}
}  // namespace

std::string ffmpegOutput(const std::string& arguments)
{
    return runCommand(std::string(FFMPEG_PROGRAM) + " -v error " + arguments);
}

std::string ffprobeOutput(const std::string& arguments)
{
    return runCommand(std::string(FFPROBE_PROGRAM) + " -v error " + arguments);
}

std::map<std::string, std::string> probe(const std::string& file, const std::string& stream, const std::string& entries)
{
    std::map<std::string, std::string> values;
    for (const std::string& line : linesOf(ffprobeOutput("-count_frames -select_streams " + stream + " -show_entries "
                                                         + entries + " -of default=nw=1 " + shellQuoted(file)))) {
        // Splits at the first '=', so a value may hold more of them: "TAG:title=a=b" gives
        // "TAG:title" and "a=b".
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::vector<std::string> streamTypes(const std::string& file)
{
    return linesOf(ffprobeOutput("-show_entries stream=codec_type -of csv=p=0 " + shellQuoted(file)));
}

double probedSeconds(const std::string& file, const std::string& stream)
{
    // A missing entry reads as an empty string here; -1 then sets it apart from a real length of
    // 0.
    const std::string duration = probe(file, stream, "stream=duration")["duration"];
    return duration.empty() ? -1.0 : std::stod(duration);
}

std::vector<std::string> frameTimes(const std::string& file)
{
    std::vector<std::string> times
        = linesOf(ffprobeOutput("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + shellQuoted(file)));
    // Packets come in decoding order, which differs from display order when frames are reordered.
    // The times are compared as numbers because as text "10.000000" would come before "9.500000".
    std::sort(times.begin(), times.end(),
              [](const std::string& a, const std::string& b) { return std::stod(a) < std::stod(b); });
    return times;
}

std::string decodedPictures(const std::string& file)
{
    return ffmpegOutput("-i " + shellQuoted(file) + " -map 0:v -fps_mode passthrough -f rawvideo -");
}

std::string decodedRgbPictures(const std::string& file)
{
    return ffmpegOutput("-i " + shellQuoted(file) + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
}

std::string decodedSound(const std::string& file)
{
    return ffmpegOutput("-i " + shellQuoted(file) + " -map 0:a -f f32le -");
}

std::vector<std::int16_t> decodedStereo(const std::string& file)
{
    const std::string raw = ffmpegOutput("-i " + shellQuoted(file) + " -map 0:a " + rawNativeSoundOptions() + " -");
    // Counts whole samples only: 7 bytes would give 3, and the copy below leaves the odd byte out.
    std::vector<std::int16_t> stereo(raw.size() / 2);
    std::memcpy(stereo.data(), raw.data(), stereo.size() * 2);
    return stereo;
}

std::vector<float> mono(const std::vector<std::int16_t>& stereo)
{
    static_assert(audioFormat::CHANNELS == 2, "mixes a left and a right channel");
    std::vector<float> mixed(stereo.size() / 2);
    // Dividing by 65536 averages the two channels and scales by 32768 in one step: 16384 and 0
    // give 0.25, two samples of -32768 give -1.
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = (static_cast<float>(stereo[2 * i]) + static_cast<float>(stereo[2 * i + 1])) / 65536.0f;
    return mixed;
}

std::map<std::string, std::string> folderContents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename()] = contentsOf(entry);
    return contents;
}

std::map<std::string, std::string> treeContents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    // Keys begin with the folder as given, so snapshots of two different folders do not compare
    // equal, unlike those of folderContents.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        contents[entry.path().string()] = contentsOf(entry);
    return contents;
}
