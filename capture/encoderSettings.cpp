#include "encoderSettings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// H.264 levels stop well below this; it keeps width × height × 4 far from overflow.
constexpr int MAX_SIDE = 16384;
constexpr int MAX_FPS = 1000;
constexpr int MAX_CRF = 51;

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext;
}

// The folder a new entry at path goes into; "." for a bare name.
fs::path parentFolder(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// "" when entries can be created in folder, else why not.
std::string folderProblem(const fs::path& folder) {
    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        return "no such folder " + folder.string();
    }
    if (!fs::is_directory(status)) {
        return folder.string() + " is not a folder";
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::strerror(errno);
    }
    return "";
}

std::string pngFolderProblem(const EncoderSettings& s) {
    std::error_code ec;
    fs::file_status status = fs::status(s.output, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
        return "cannot write frames into " + s.output + ": not a folder";
    }
    std::string problem = folderProblem(fs::exists(status) ? fs::path(s.output) : parentFolder(s.output));
    return problem.empty() ? "" : "cannot write frames into " + s.output + ": " + problem;
}

std::string videoFileProblem(const EncoderSettings& s) {
    std::string ext = lowerExtension(s.output);
    if (ext != ".mp4" && ext != ".mkv") {
        return "cannot write " + s.output + ": unknown video type \"" + ext + "\" (use .mp4 or .mkv)";
    }
    if (s.width % 2 != 0 || s.height % 2 != 0) {
        return "cannot encode " + std::to_string(s.width) + "x" + std::to_string(s.height) +
               " as H.264: width and height must be even";
    }
    if (s.crf < 0 || s.crf > MAX_CRF) {
        return "cannot encode at quality " + std::to_string(s.crf) + ": use 0 (lossless) to " +
               std::to_string(MAX_CRF);
    }
    std::error_code ec;
    if (fs::is_directory(s.output, ec)) {
        return "cannot write " + s.output + ": it is a folder";
    }
    std::string problem = folderProblem(parentFolder(s.output));
    return problem.empty() ? "" : "cannot write " + s.output + ": " + problem;
}

}  // namespace

std::string encoderSettingsProblem(const EncoderSettings& s) {
    if (s.output.empty()) {
        return "no output given";
    }
    if (s.width <= 0 || s.height <= 0 || s.width > MAX_SIDE || s.height > MAX_SIDE) {
        return "cannot capture at " + std::to_string(s.width) + "x" + std::to_string(s.height) +
               ": each side must be 1 to " + std::to_string(MAX_SIDE);
    }
    if (s.fps <= 0 || s.fps > MAX_FPS) {
        return "cannot capture at " + std::to_string(s.fps) + " frames a second: use 1 to " +
               std::to_string(MAX_FPS);
    }
    if (s.audio.size() % 2 != 0) {
        return "the music is not whole stereo frames";
    }
    return s.pngFrames ? pngFolderProblem(s) : videoFileProblem(s);
}

bool isMp4Output(const std::string& output) {
    return lowerExtension(output) == ".mp4";
}
