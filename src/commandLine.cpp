/*
 * Wraps CLI11 so that a parse ends in a Parsed value, with refusals worded here or tidied by
 * ourLine. The validator factories return checks that CLI11 runs on an option's text during the
 * parse; each answers with an empty string to accept or with the refusal. parse turns CLI11's
 * exceptions into outcomes and, if asked, refuses the first leftover word, which setUp made CLI11
 * keep.
 */
#include "commandLine.h"
#include "wholeNumber.h"

#include <optional>
#include <sstream>

namespace commandLine {
namespace {
std::string inQuotes(const std::string& text)
{
    return "'" + text + "'";
}

// The bounds as a stream writes them, so a tempo of 1 shows as 1, not 1.000000.
template <typename Number> std::string notWithin(const std::string& text, Number least, Number most)
{
    std::ostringstream said;
    said << inQuotes(text) << " is not within " << least << " to " << most;
    return said.str();
}

bool splitSize(const std::string& text, int& width, int& height)
{
    const size_t cross = text.find('x');
    // The first 'x' splits the text, so "640x480" gives 640 and 480. Width may already be written
    // when the height turns out bad, so a false return leaves both values unusable.
    return cross != std::string::npos && readWholeNumber(text.substr(0, cross), width)
        && readWholeNumber(text.substr(cross + 1), height);
}

// CLI11's own line for an option that came without its value is
// "--fps: 1 required INT missing"; ours names only what is wrong.
std::string ourLine(const CLI::ParseError& error)
{
    std::string line = error.what();
    const size_t colon = line.find(": ");
    // All three marks must match before CLI11's wording is replaced: "--fps: 1 required INT
    // missing" becomes "--fps needs a value".
    if (error.get_name() == "ArgumentMismatch" && colon != std::string::npos && line.ends_with(" missing")
        && line.find(" required ", colon) != std::string::npos)
        return line.substr(0, colon) + " needs a value";
    // A validator's refusal already says what would be accepted, so it gets no pointer to the
    // help.
    if (error.get_name() == "ValidationError")
        return line;
    // Keeps the refusal on one line even if CLI11's message has several.
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    return line + " (see --help)";
}
}

// CLI11 copies its option defaults into an option when that option is added, so the take-last rule
// reaches only options declared after this call.
void setUp(CLI::App& app, const std::string& versionLine)
{
    app.set_help_flag("--help", "show this help and exit");
    app.set_version_flag("--version", versionLine, "show the version and exit");
    app.allow_extras();
    // An option given twice takes its last value, as a shell alias followed by an override expects.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->label("Usage", "usage");
    app.get_formatter()->label("OPTIONS", "options");
    app.get_formatter()->column_width(24);
}

namespace {
// "" when text is a whole number from least to most; with no most, a
// refusal only says the least.
std::string wholeNumberProblem(const std::string& text, int least, std::optional<int> most)
{
    int number = 0;
    if (!readWholeNumber(text, number))
        return inQuotes(text) + " is not a whole number";
    if (!most && number < least)
        return inQuotes(text) + " is below " + std::to_string(least);
    if (most && (number < least || number > *most))
        return notWithin(text, least, *most);
    return "";
}
}

CLI::Validator wholeNumber(int least, int most)
{
    // The bounds are captured by value because the check runs during the parse, long after this
    // function returned. The empty second argument is the validator's description, which would
    // otherwise show in the help.
    return CLI::Validator([least, most](std::string& text) { return wholeNumberProblem(text, least, most); }, "");
}

CLI::Validator atLeast(int least)
{
    return CLI::Validator([least](std::string& text) { return wholeNumberProblem(text, least, std::nullopt); }, "");
}

CLI::Validator number(double least, double most)
{
    return CLI::Validator(
        [least, most](std::string& text) {
            double number = 0.0;
            if (!readWholeNumber(text, number))
                return inQuotes(text) + " is not a number";
            // Written as a negation because every comparison with NaN is false: testing for below
            // least or above most would let it through.
            if (!(number >= least && number <= most))
                return notWithin(text, least, most);
            return std::string();
        },
        "");
}

CLI::Validator value()
{
    return CLI::Validator(
        [](std::string& text) {
            // Any leading '-' is refused, so "-5" is too; an option that takes negative numbers
            // needs another validator.
            return text.empty() || text[0] == '-' ? inQuotes(text) + " is not a value" : std::string();
        },
        "");
}

CLI::Option* addPictureSize(CLI::App& app, const std::string& name, int& width, int& height, const std::string& help,
                            const std::string& example)
{
    // The example is copied, as the check outlives this call. It reads into locals, so a refused
    // size leaves the caller's width and height as they were.
    auto check = [example](std::string& text) {
        int w = 0;
        int h = 0;
        if (!splitSize(text, w, h))
            return inQuotes(text) + " is not WIDTHxHEIGHT, as in " + example;
        if (w < 1 || h < 1 || w > MAX_PICTURE_SIDE || h > MAX_PICTURE_SIDE)
            return inQuotes(text) + " is not within 1x1 to " + std::to_string(MAX_PICTURE_SIDE) + "x"
                + std::to_string(MAX_PICTURE_SIDE);
        return std::string();
    };
    // Called only once the check has passed.
    auto take = [&width, &height](const std::string& text) { splitSize(text, width, height); };
    // The option keeps references to width and height, so both must still exist when the app
    // parses.
    return app.add_option_function<std::string>(name, take, help)->check(CLI::Validator(check, ""))->type_name("WxH");
}

std::string withDefault(const std::string& help, int value)
{
    return help + " (default " + std::to_string(value) + ")";
}

std::string unexpected(const std::string& word)
{
    // A lone "-" is treated as a plain word, not as an option.
    if (word.size() > 1 && word[0] == '-')
        return "unknown option " + inQuotes(word) + " (see --help)";
    return "unexpected " + inQuotes(word) + " (see --help)";
}

Parsed parse(CLI::App& app, int argc, const char* const* argv, bool refuseExtras)
{
    try {
        // CLI11's help and version exceptions derive from ParseError, so their handlers must stand
        // before the general one, or --help would come out as a refusal.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::string help = app.help("", CLI::AppFormatMode::All);
        while (help.ends_with('\n'))
            help.pop_back();
        return {Parsed::Outcome::Help, help};
    } catch (const CLI::CallForVersion& version) {
        return {Parsed::Outcome::Version, version.what()};
    } catch (const CLI::ParseError& error) {
        return {Parsed::Outcome::Refused, ourLine(error)};
    }
    if (refuseExtras) {
        // With true, CLI11 also returns the words left over in subcommands. Only the first is
        // named.
        const std::vector<std::string> extras = app.remaining(true);
        if (!extras.empty())
            return {Parsed::Outcome::Refused, unexpected(extras.front())};
    }
    return {};
}
}
