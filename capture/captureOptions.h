#pragma once

#include <optional>
#include <string>

// kelvane-capture's command line, parsed and checked on its own (nothing is
// opened or created), so every refusal happens before a frame is drawn.
struct CaptureOptions {
    enum class Action { Capture, Help, Version, ListDevices };
    Action action = Action::Capture;

    int fps = 60;
    int width = 1920;
    int height = 1080;
    int fromRow = 0;
    std::optional<int> toRow;  // empty: to the end of the music
    int crf = 18;  // clean at 1080p without a file of lossless size
    std::string output;  // the video file, or with pngFrames the folder
    bool pngFrames = false;
    bool noAudio = false;
    // The EGL device to draw on (--list-devices numbers them); empty: the
    // Slurm task's GPU when it was given one, else the default display.
    std::optional<int> device;

    // Fills options from argv; "" on success, else the one-line reason
    // ("--fps: 'x' is not a whole number"). --help, --version and
    // --list-devices stop the parse and set action.
    static std::string parse(int argc, const char* const* argv, CaptureOptions& options);
};

extern const char* const CAPTURE_USAGE;
