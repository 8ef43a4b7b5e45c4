#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "encoderSettings.h"
#include "result.h"

// kelvane-capture's command line, parsed and checked on its own (nothing is
// opened or created), so every refusal happens before a frame is drawn. Each
// option, its default and its help line are declared once, in `declare`,
// which the farm's commands call too, so they mean and refuse there exactly
// what they do here.
struct CaptureOptions {
    enum class Action { Capture, Help, Version, ListDevices };
    Action action = Action::Capture;

    int fps = EncoderSettings::DEFAULT_FPS;
    int width = EncoderSettings::DEFAULT_WIDTH;
    int height = EncoderSettings::DEFAULT_HEIGHT;
    int fromRow = 0;
    std::optional<int> toRow;  // empty: to the end of the music
    int crf = EncoderSettings::DEFAULT_CRF;
    std::string output;  // the video file, or with pngFrames the folder
    bool pngFrames = false;
    bool noAudio = false;
    // The EGL device to draw on (--list-devices numbers them); empty: the
    // Slurm task's GPU when it was given one, else the default display.
    std::optional<int> device;
    std::string answer;  // with Help or Version: the help text or the version line

    // Declares the options every capture takes on app, into options: the
    // range, the size, the rate, the quality, the sound and OUTPUT. With
    // `ownDrawing`, also those of a capture drawn here and only here: --png,
    // --device and --list-devices.
    static void declare(CLI::App& app, CaptureOptions& options, bool ownDrawing);
    // Whether the options hold together once parsed: they fail with no
    // output, or with a range that ends before it begins.
    Result<> checkTogether() const;

    // The options argv gives, or the one-line reason they are refused
    // ("--fps: 'x' is not a whole number"). --help and --version set action
    // and `answer`; --list-devices sets action.
    static Result<CaptureOptions> parse(int argc, const char* const* argv);
};
