/*
 * Turns the player's argv into a PlayerOptions value, and can also list the options on one line.
 * Both jobs run the same declarations over a CLI11 app: parse() binds them to the object it
 * returns and then reads argv, while summary() binds them to a throwaway object and only reads the
 * declarations back. A help or version request comes back as a success, so a caller looks at the
 * action before the other fields.
 */
#include "playerOptions.h"

#include "commandLine.h"

namespace {
// A delay beyond ten seconds is no display's; it is a typo.
constexpr int MAX_AV_OFFSET_MS = 10000;
// GLFW numbers the monitors it finds; no machine has more.
constexpr int MOST_MONITORS = 63;

// CLI11 keeps references into options and writes through them during the parse, so options has to
// outlive the app's use.
void declare(CLI::App& app, PlayerOptions& options)
{
    using Action = PlayerOptions::Action;
    app.add_flag("--windowed", options.windowed, "play in a window instead of full screen");
    commandLine::addPictureSize(app, "--size", options.width, options.height,
                                "the picture's size (default: the monitor's mode; 1280x720 windowed)", "1280x720");
    // The range starts at 0, so the default of -1 cannot be typed and keeps meaning that no
    // monitor was chosen.
    app.add_option("--monitor", options.monitor,
                   "play full screen on monitor N (see --list-monitors; default: the primary monitor)")
        ->type_name("N")
        ->check(commandLine::wholeNumber(0, MOST_MONITORS));
    app.add_flag_callback(
        "--list-monitors", [&options] { options.action = Action::ListMonitors; }, "list the monitors and exit");
    // A callback, because vsync starts true and a plain bound flag could only set it to true.
    app.add_flag_callback(
        "--no-vsync", [&options] { options.vsync = false; }, "draw as fast as possible, not in step with the display");
    app.add_flag("--loop", options.loop, "start again at the end instead of quitting");
    // The default shown in the help is read from avOffsetMs here, before parsing, so options must
    // arrive with its initial values.
    app.add_option(
           "--av-offset", options.avOffsetMs,
           commandLine::withDefault("show the picture MS milliseconds later than the sound, sooner when negative",
                                    options.avOffsetMs))
        ->type_name("MS")
        ->check(commandLine::wholeNumber(-MAX_AV_OFFSET_MS, MAX_AV_OFFSET_MS));
}
}

Result<PlayerOptions> PlayerOptions::parse(int argc, const char* const* argv, const std::string& programName)
{
    PlayerOptions options;
    CLI::App app{"Plays the demo beside it full screen, from start to end, then quits. Esc quits sooner.", programName};
    commandLine::setUp(app, programName + " (Kelvane " KELVANE_VERSION ")");
    // -h as well, as this program has always taken it.
    app.set_help_flag("-h,--help", "show this help and exit");
    declare(app, options);
    const commandLine::Parsed parsed = commandLine::parse(app, argc, argv);
    // Not go means help, version or a refusal. Only the refusal returns from here; the other two
    // fall through as ordinary options.
    if (!parsed.go())
        if (Result<> settled
            = commandLine::settle(parsed, options.action, Action::Help, Action::Version, options.answer);
            !settled)
            return failed(settled.error());
    return options;
}

std::string PlayerOptions::summary()
{
    CLI::App app;
    PlayerOptions unused;
    declare(app, unused);
    std::string said;
    for (const CLI::Option* option : app.get_options()) {
        if (option == app.get_help_ptr())
            continue;
        // A flag has no type name and stands bare, as "--windowed"; an option with a value gets it
        // appended, as "--size WxH".
        const std::string value = option->get_type_name();
        said += (said.empty() ? "" : ", ") + option->get_name() + (value.empty() ? "" : " " + value);
    }
    return said;
}
