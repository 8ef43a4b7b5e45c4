#include "playerOptions.h"

#include <charconv>
#include <cstring>

#include <CLI/CLI.hpp>

namespace {
// As for the capture: the largest side a texture holds everywhere we know.
constexpr int MAX_SIDE = 16384;
// A delay beyond ten seconds is no display's; it is a typo.
constexpr int MAX_AV_OFFSET_MS = 10000;

bool parseInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && stop == end && error == std::errc();
}

// "" when text is WIDTHxHEIGHT within bounds, else why not.
std::string readSize(const std::string& text, int& width, int& height)
{
    const std::string bad = "--size: '" + text + "' is not WIDTHxHEIGHT, as in 1280x720";
    const size_t cross = text.find('x');
    if (cross == std::string::npos)
        return bad;
    int w = 0;
    int h = 0;
    if (!parseInt(text.substr(0, cross), w) || !parseInt(text.substr(cross + 1), h))
        return bad;
    if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE)
        return "--size: '" + text + "' is not within 1x1 to " + std::to_string(MAX_SIDE) + "x"
            + std::to_string(MAX_SIDE);
    width = w;
    height = h;
    return "";
}
}

std::string PlayerOptions::parse(int argc, const char* const* argv, const std::string& programName,
                                 PlayerOptions& options, std::string& answer)
{
    CLI::App app{"Plays the demo beside it full screen, from start to end, then quits. Esc quits sooner.", programName};
    app.set_version_flag("--version", programName + " (Kelvane " KELVANE_VERSION ")", "show the version and exit");
    bool listMonitors = false;
    std::string size;
    app.add_flag("--windowed", options.windowed, "play in a window instead of full screen");
    app.add_option("--size", size, "the picture's size (default: the monitor's mode; 1280x720 windowed)")
        ->type_name("WxH");
    app.add_option("--monitor", options.monitor, "play full screen on monitor N (see --list-monitors)")
        ->type_name("N")
        ->check(CLI::Range(0, 63).description(""));
    app.add_flag("--list-monitors", listMonitors, "list the monitors and exit");
    bool noVsync = false;
    app.add_flag("--no-vsync", noVsync, "draw as fast as possible, not in step with the display");
    app.add_flag("--loop", options.loop, "start again at the end instead of quitting");
    app.add_option("--av-offset", options.avOffsetMs,
                   "show the picture MS milliseconds later than the sound (sooner when negative)")
        ->type_name("MS")
        ->check(CLI::Range(-MAX_AV_OFFSET_MS, MAX_AV_OFFSET_MS).description(""));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        options.action = Action::Help;
        answer = app.help();
        return "";
    } catch (const CLI::CallForVersion&) {
        options.action = Action::Version;
        answer = programName + " (Kelvane " KELVANE_VERSION ")";
        return "";
    } catch (const CLI::ParseError& error) {
        // CLI11 words its own problems; ours are one line like every other program's.
        std::string line = error.what();
        for (char& c : line)
            if (c == '\n')
                c = ' ';
        return line + " (see --help)";
    }
    options.vsync = !noVsync;
    if (listMonitors)
        options.action = Action::ListMonitors;
    if (!size.empty())
        return readSize(size, options.width, options.height);
    return "";
}
