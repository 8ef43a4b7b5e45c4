#pragma once

// What every Kelvane program's command line shares, on CLI11. A program
// declares each option on a CLI::App once, with its value, its help line and
// its default (the value's initial one), sets the App up with `setUp`, and
// parses with `parse`, which catches whatever CLI11 throws and turns it into
// our one-line refusal, so the help is made from the same declarations the
// parser reads and no exception leaves the parse. Nothing here prints: the
// program says the line, with its own name before it, and ends with status
// 2 on a refusal. Called from main's thread, before anything else starts.

#include <string>

#include <CLI/CLI.hpp>

#include "result.h"

namespace commandLine {
// The largest side a texture holds on every OpenGL 4.1 implementation we
// know of; a bigger picture would fail only after the set-up.
constexpr int MAX_PICTURE_SIDE = 16384;

// --help and --version as every program has them, "usage:" in the help, and
// words the App does not know kept for `parse` to name, not refused by CLI11
// in its own words. `versionLine` is what --version answers.
void setUp(CLI::App& app, const std::string& versionLine);

// Validators whose refusals read alike in every program; CLI11 puts the
// option's name before them ("--fps: 'x' is not a whole number").
// A whole number from least to most: "'x' is not a whole number", "'0' is not within 1 to 1000".
CLI::Validator wholeNumber(int least, int most);
// A whole number of at least `least`, with no upper bound worth saying: "'0' is below 1".
CLI::Validator atLeast(int least);
// A number, fractions allowed, from least to most: "'x' is not a number"; a
// NaN is not within any range.
CLI::Validator number(double least, double most);
// Text a later program reads itself (Slurm's options): only not empty and
// not taken for an option, so a forgotten value is not the next word.
CLI::Validator value();

// Adds `name` WxH, from 1x1 to MAX_PICTURE_SIDE on each side, into width and
// height; refused as "'320' is not WIDTHxHEIGHT, as in <example>".
CLI::Option* addPictureSize(CLI::App& app, const std::string& name, int& width, int& height, const std::string& help,
                            const std::string& example);

// Adds `name` taking a value into `value` that also sets `given`: for an
// option whose default comes from elsewhere (a project, a guess) and whose
// being given changes what the program does.
template <typename Value>
CLI::Option* addNoted(CLI::App& app, const std::string& name, Value& value, bool& given, const std::string& help)
{
    return app.add_option_function<Value>(
        name,
        [&value, &given](const Value& taken) {
            value = taken;
            given = true;
        },
        help);
}

// The help line of an option whose default is its value's initial one, so
// the number is written once, where the value is.
std::string withDefault(const std::string& help, int value);

// How a parse ended, and its text.
struct Parsed {
    enum class Outcome {
        Go,  // the options are set; text is empty
        Help,  // text: the help, every command's, without a last line end
        Version,  // text: the version line, without a line end
        Refused,  // text: the one line why, ending in "(see --help)" where the help says more
    };
    Outcome outcome = Outcome::Go;
    std::string text;
    bool go() const { return outcome == Outcome::Go; }
};

// For a parse that fails with the refusal and says what was asked in an
// action of its own: sets action (and answer) when --help or --version was
// given, or fails with the refusal. For a parse that did not go on.
template <typename Action>
Result<> settle(const Parsed& parsed, Action& action, Action help, Action version, std::string& answer)
{
    if (parsed.outcome == Parsed::Outcome::Refused)
        return failed(parsed.text);
    action = parsed.outcome == Parsed::Outcome::Help ? help : version;
    answer = parsed.text;
    return {};
}

// Parses argv into the options `app` declares. A word no option takes is
// refused as "unknown option '--x'" or "unexpected 'x'"; a program that
// takes such words itself looks at app.remaining() after a Go instead, when
// it set app.allow_extras(true) and `refuseExtras` is false.
Parsed parse(CLI::App& app, int argc, const char* const* argv, bool refuseExtras = true);

// The refusal of a word no option or command takes, as `parse` words it.
std::string unexpected(const std::string& word);
}
