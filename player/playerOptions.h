#pragma once

#include <string>

#include "result.h"

// The release player's command line, parsed and checked on its own: nothing
// is opened, so every refusal comes before a window does. Each option, its
// default and its help line are declared once, in playerOptions.cpp, so the
// help cannot drift from the parser.
struct PlayerOptions {
    enum class Action { Play, Help, Version, ListMonitors };
    Action action = Action::Play;

    bool windowed = false;
    int width = 0;  // 0 with height 0: full screen at the monitor's mode, or 1280x720 windowed
    int height = 0;
    int monitor = -1;  // -1: the primary monitor
    bool vsync = true;
    bool loop = false;
    // The picture is shown this much later than the sound (sooner when
    // negative), for a projector's or a television's own delay.
    int avOffsetMs = 0;
    std::string answer;  // with Help, the help text; with Version, the version line

    // The options argv gives, or the one-line reason they are refused.
    // --help and --version stop the parse and set action and `answer`.
    static Result<PlayerOptions> parse(int argc, const char* const* argv, const std::string& programName);
    // Every option the player takes, as "--windowed, --size WxH, ...", for
    // the help of the program that makes releases.
    static std::string summary();
};
