/*
 * Turns the command line into a CaptureOptions or a one-line refusal. declare ties each option to
 * a field of the object it is given, so that object must stay in place until parsing is over.
 * parse then refuses leftover words and a doubly named output, and leaves the rules that span
 * several fields to checkTogether.
 */
#include "captureOptions.h"

#include "commandLine.h"

namespace {
// Far beyond any demo's length, and far from overflow in frames.
constexpr int MOST_ROWS = 1 << 30;
constexpr int MOST_DEVICES = 1023;

std::string inQuotes(const std::string& text)
{
    return "'" + text + "'";
}
}

void CaptureOptions::declare(CLI::App& app, CaptureOptions& options, bool ownDrawing)
{
    using commandLine::withDefault;
    app.add_option("OUTPUT", options.output,
                   "the video: .mp4 (H.264 + AAC) or .mkv; replaced only once the new one is complete")
        ->type_name("");
    // This shares options.output with OUTPUT, so the field alone cannot show that both were given;
    // parse compares the two options for that.
    if (ownDrawing)
        commandLine::addNoted(app, "--png", options.output, options.pngFrames,
                              "write numbered lossless PNG frames into FOLDER instead of a video")
            ->type_name("FOLDER");
    // The help text takes its default from the field's current value, so options must still hold
    // its defaults when declare is called.
    app.add_option("--fps", options.fps, withDefault("frames per second", options.fps))
        ->type_name("N")
        ->check(commandLine::wholeNumber(1, EncoderSettings::MAX_FPS));
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    commandLine::addPictureSize(app, "--size", options.width, options.height,
                                "picture size in pixels (default " + size + "; even for a video)", size);
    app.add_option("--from", options.fromRow, withDefault("first row", options.fromRow))
        ->type_name("ROW")
        ->check(commandLine::wholeNumber(0, MOST_ROWS));
    // The callback runs only when the option is given, which keeps toRow empty otherwise. The end
    // row is not captured, so 1 is the lowest that leaves anything after row 0.
    app.add_option_function<int>(
           "--to", [&options](int row) { options.toRow = row; },
           "row to end at, itself not captured (default: the end of the music)")
        ->type_name("ROW")
        ->check(commandLine::wholeNumber(1, MOST_ROWS));
    app.add_option("--crf", options.crf,
                   withDefault("H.264 quality, 0 lossless to " + std::to_string(EncoderSettings::MAX_CRF) + " worst",
                               options.crf))
        ->type_name("Q")
        ->check(commandLine::wholeNumber(0, EncoderSettings::MAX_CRF));
    app.add_flag("--no-audio", options.noAudio, "no sound in the video, and no music file needed");
    if (!ownDrawing)
        return;
    app.add_option_function<int>(
           "--device", [&options](int device) { options.device = device; },
           "draw on EGL device N of --list-devices (default: a Slurm task's GPU, else EGL's default)")
        ->type_name("N")
        ->check(commandLine::wholeNumber(0, MOST_DEVICES));
    // Only the action changes here; parse still refuses stray words on the same command line.
    app.add_flag_callback(
        "--list-devices", [&options] { options.action = Action::ListDevices; },
        "list EGL's devices, with what their drivers say of them, and exit");
}

Result<> CaptureOptions::checkTogether() const
{
    if (output.empty())
        return failed("no output given: name a .mp4 or .mkv file, or --png FOLDER (see --help)");
    // Equal rows are refused as well, since the end is excluded: --from 10 --to 10 would capture
    // nothing, while --to 11 captures row 10.
    if (toRow && *toRow <= fromRow)
        return failed("--from " + std::to_string(fromRow) + " is not below --to " + std::to_string(*toRow));
    return {};
}

Result<CaptureOptions> CaptureOptions::parse(int argc, const char* const* argv)
{
    CaptureOptions options;
    CLI::App app{"kelvane-capture: renders a Kelvane demo offline to a video\n"
                 "Renders the demo offline, frame by frame, with its music, in the folder of its .track files.",
                 "kelvane-capture"};
    commandLine::setUp(app, "kelvane-capture " KELVANE_VERSION);
    declare(app, options, true);
    const commandLine::Parsed parsed = commandLine::parse(app, argc, argv, false);
    if (!parsed.go()) {
        // Parsing ended early, either with an error to pass on or with help or version settled.
        // Returning here spares those two the checks below, so --help needs no output.
        if (Result<> settled
            = commandLine::settle(parsed, options.action, Action::Help, Action::Version, options.answer);
            !settled)
            return failed(settled.error());
        return options;
    }
    const CLI::Option* output = app.get_option("OUTPUT");
    const CLI::Option* png = app.get_option("--png");
    // Words that no option claimed: in "a.mp4 b.mp4" the first fills OUTPUT and the second ends up
    // here. The next check must precede the general one, which would call b.mp4 merely unexpected.
    const std::vector<std::string> extras = app.remaining();
    // OUTPUT and --png FOLDER are two ways of naming the one output.
    if (!extras.empty() && extras.front()[0] != '-' && (output->count() > 0 || png->count() > 0))
        return failed("one output only, not both " + inQuotes(options.output) + " and " + inQuotes(extras.front()));
    if (!extras.empty())
        return failed(commandLine::unexpected(extras.front()));
    // Both options wrote to the same field, so each name is read back from its own option for the
    // message.
    if (output->count() > 0 && png->count() > 0)
        return failed("one output only, not both " + inQuotes(output->as<std::string>()) + " and --png "
                      + inQuotes(png->as<std::string>()));
    // Listing devices draws nothing, so it needs neither an output nor a sensible range.
    if (options.action != Action::ListDevices)
        if (Result<> together = options.checkTogether(); !together)
            return failed(together.error());
    return options;
}
