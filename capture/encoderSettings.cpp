#include "encoderSettings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// It keeps width × height × 4 far from overflow; the OpenGL context may allow less.
constexpr int MAX_SIDE = 16384;

// H.264's highest level (6.2) holds at most this many 16x16 macroblocks in a
// frame (8192x4320 is 138,240), and a side at most sqrt(8 × that) of them;
// x264 cannot be made to write more in a file players accept.
constexpr long MAX_H264_MACROBLOCKS = 139264;
constexpr long MAX_H264_SIDE_MACROBLOCKS = 1055;
constexpr int MAX_FPS = EncoderSettings::MAX_FPS;
constexpr int MAX_CRF = EncoderSettings::MAX_CRF;

std::string lowerExtension(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext;
}

// The folder a new entry at path goes into; "." for a bare name.
fs::path parentFolder(const std::string& path)
{
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Whether entries can be created in folder, and if not why.
Result<> checkFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        return failed("no such folder " + folder.string());
    }
    if (!fs::is_directory(status)) {
        return failed(folder.string() + " is not a folder");
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return failed(std::strerror(errno));
    }
    return {};
}

// Frames of an earlier capture would mix with this one's, and a shorter run
// would leave the earlier run's last frames after its own.
bool holdsFrames(const std::string& folder)
{
    std::error_code ec;
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("frame_") && name.ends_with(".png")) {
            return true;
        }
    }
    return false;
}

Result<> checkPngFolder(const EncoderSettings& s)
{
    std::error_code ec;
    fs::file_status status = fs::status(s.output, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
        return failed("cannot write frames into " + s.output + ": not a folder");
    }
    if (fs::exists(status) && holdsFrames(s.output)) {
        return failed("cannot write frames into " + s.output
                      + ": it holds frame_*.png files of an earlier capture (remove them, or give another folder)");
    }
    if (Result<> writable = checkFolder(fs::exists(status) ? fs::path(s.output) : parentFolder(s.output)); !writable)
        return failed("cannot write frames into " + s.output + ": " + writable.error().reason);
    return {};
}

Result<> checkVideoFile(const EncoderSettings& s)
{
    std::string ext = lowerExtension(s.output);
    if (ext != ".mp4" && ext != ".mkv") {
        return failed("cannot write " + s.output + ": unknown video type \"" + ext + "\" (use .mp4 or .mkv)");
    }
    if (s.width % 2 != 0 || s.height % 2 != 0) {
        return failed("cannot encode " + std::to_string(s.width) + "x" + std::to_string(s.height)
                      + " as H.264: width and height must be even");
    }
    const long across = (s.width + 15) / 16;
    const long down = (s.height + 15) / 16;
    if (across * down > MAX_H264_MACROBLOCKS || across > MAX_H264_SIDE_MACROBLOCKS
        || down > MAX_H264_SIDE_MACROBLOCKS) {
        return failed("cannot encode " + std::to_string(s.width) + "x" + std::to_string(s.height)
                      + " as H.264: a frame holds at most " + std::to_string(MAX_H264_MACROBLOCKS)
                      + " blocks of 16x16 pixels (8192x4320 fits), and a side at most "
                      + std::to_string(MAX_H264_SIDE_MACROBLOCKS * 16) + " pixels; --png writes larger frames");
    }
    if (s.crf < 0 || s.crf > MAX_CRF) {
        return failed("cannot encode at quality " + std::to_string(s.crf) + ": use 0 (lossless) to "
                      + std::to_string(MAX_CRF));
    }
    std::error_code ec;
    if (fs::is_directory(s.output, ec)) {
        return failed("cannot write " + s.output + ": it is a folder");
    }
    if (Result<> writable = checkFolder(parentFolder(s.output)); !writable)
        return failed("cannot write " + s.output + ": " + writable.error().reason);
    return {};
}

}  // namespace

Result<> checkEncoderSettings(const EncoderSettings& s)
{
    if (s.output.empty()) {
        return failed("no output given");
    }
    if (s.width <= 0 || s.height <= 0 || s.width > MAX_SIDE || s.height > MAX_SIDE) {
        return failed("cannot capture at " + std::to_string(s.width) + "x" + std::to_string(s.height)
                      + ": each side must be 1 to " + std::to_string(MAX_SIDE));
    }
    if (s.fps <= 0 || s.fps > MAX_FPS) {
        return failed("cannot capture at " + std::to_string(s.fps) + " frames a second: use 1 to "
                      + std::to_string(MAX_FPS));
    }
    if (s.audio.size() % audioFormat::CHANNELS != 0) {
        return failed("the music is not whole stereo frames");
    }
    return s.pngFrames ? checkPngFolder(s) : checkVideoFile(s);
}

bool isMp4Output(const std::string& output)
{
    return lowerExtension(output) == ".mp4";
}
