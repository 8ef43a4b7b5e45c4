#include "captureOptions.h"

#include <charconv>
#include <cstring>

const char* const CAPTURE_USAGE
    = "usage: kelvane-capture [--fps N] [--size WxH] [--from ROW] [--to ROW] [--crf Q] [--no-audio] [--device N]\n"
      "                       OUTPUT\n"
      "       kelvane-capture [options] --png FOLDER\n"
      "       kelvane-capture --list-devices\n"
      "Renders the demo offline, frame by frame, with its music, in the folder of its .track files.\n"
      "  OUTPUT       the video: .mp4 (H.264 + AAC) or .mkv; replaced only once the new one is complete\n"
      "  --png FOLDER write numbered lossless PNG frames into FOLDER instead of a video\n"
      "  --fps N      frames per second (default 60)\n"
      "  --size WxH   picture size in pixels (default 1920x1080; even for a video)\n"
      "  --from ROW   first row (default 0)\n"
      "  --to ROW     row to end at, itself not captured (default: the end of the music)\n"
      "  --crf Q      H.264 quality, 0 lossless to 51 worst (default 18)\n"
      "  --no-audio   no sound in the video, and no music file needed\n"
      "  --device N   draw on EGL device N of --list-devices (default: a Slurm task's GPU, else EGL's default)\n"
      "  --list-devices  list EGL's devices, with what their drivers say of them, and exit\n"
      "  --help       show this help and exit\n"
      "  --version    show the version and exit";

namespace {
// The largest picture a texture holds on every OpenGL 4.1 implementation we
// know of is 16384; a bigger one would fail only after the set-up.
constexpr int MAX_SIDE = 16384;

bool parseInt(const char* text, int& value)
{
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, value);
    return *text != '\0' && stop == end && error == std::errc();
}

std::string quoted(const char* text)
{
    return std::string("'") + text + "'";
}

// "" when text is a whole number within [low, high].
std::string readNumber(const char* option, const char* text, int low, int high, int& value)
{
    int parsed = 0;
    if (!parseInt(text, parsed))
        return std::string(option) + ": " + quoted(text) + " is not a whole number";
    if (parsed < low || parsed > high)
        return std::string(option) + ": " + quoted(text) + " is not within " + std::to_string(low) + " to "
            + std::to_string(high);
    value = parsed;
    return "";
}

std::string readSize(const char* text, int& width, int& height)
{
    const char* cross = std::strchr(text, 'x');
    const std::string bad = std::string("--size: ") + quoted(text) + " is not WIDTHxHEIGHT, as in 1920x1080";
    if (!cross)
        return bad;
    const std::string widthText(text, cross);
    int w = 0;
    int h = 0;
    if (!parseInt(widthText.c_str(), w) || !parseInt(cross + 1, h))
        return bad;
    if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE)
        return std::string("--size: ") + quoted(text) + " is not within 1x1 to " + std::to_string(MAX_SIDE) + "x"
            + std::to_string(MAX_SIDE);
    width = w;
    height = h;
    return "";
}
}

std::string CaptureOptions::parse(int argc, const char* const* argv, CaptureOptions& options)
{
    bool haveOutput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool takesValue = argument == "--fps" || argument == "--size" || argument == "--from"
            || argument == "--to" || argument == "--crf" || argument == "--png" || argument == "--device";
        if (takesValue && i + 1 >= argc)
            return argument + " needs a value";
        std::string problem;
        if (argument == "--help") {
            options.action = Action::Help;
            return "";
        } else if (argument == "--version") {
            options.action = Action::Version;
            return "";
        } else if (argument == "--list-devices") {
            options.action = Action::ListDevices;
            return "";
        } else if (argument == "--device") {
            int device = 0;
            problem = readNumber("--device", argv[++i], 0, 1023, device);
            options.device = device;
        } else if (argument == "--fps") {
            problem = readNumber("--fps", argv[++i], 1, 1000, options.fps);
        } else if (argument == "--size") {
            problem = readSize(argv[++i], options.width, options.height);
        } else if (argument == "--from") {
            problem = readNumber("--from", argv[++i], 0, 1 << 30, options.fromRow);
        } else if (argument == "--to") {
            int to = 0;
            problem = readNumber("--to", argv[++i], 1, 1 << 30, to);
            options.toRow = to;
        } else if (argument == "--crf") {
            problem = readNumber("--crf", argv[++i], 0, 51, options.crf);
        } else if (argument == "--no-audio") {
            options.noAudio = true;
        } else if (argument == "--png" || (argument.rfind("-", 0) != 0 && !argument.empty())) {
            const bool png = argument == "--png";
            const char* given = png ? argv[++i] : argv[i];
            if (haveOutput)
                return "one output only, not both " + quoted(options.output.c_str()) + " and " + quoted(given);
            options.pngFrames = png;
            options.output = given;
            haveOutput = true;
        } else {
            return "unknown option " + quoted(argv[i]) + " (see --help)";
        }
        if (!problem.empty())
            return problem;
    }
    if (!haveOutput)
        return "no output given: name a .mp4 or .mkv file, or --png FOLDER (see --help)";
    if (options.toRow && *options.toRow <= options.fromRow)
        return "--from " + std::to_string(options.fromRow) + " is not below --to " + std::to_string(*options.toRow);
    return "";
}
