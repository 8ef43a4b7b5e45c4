// kelvane-new: makes a new demo folder that runs at once: a kelvane.toml, two
// starter scenes and a post pass, the include they share, a README, and with
// --music a copy of the music. It never writes into a folder that holds
// anything, so no demo is overwritten.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "audioDecoder.h"
#include "commandLine.h"
#include "plainAnswer.h"
#include "beatTracker.h"
#include "regularFile.h"
#include "replaceFile.h"
#include "report.h"
#include "rowClock.h"
#include "starterFiles.h"

namespace fs = std::filesystem;

namespace {
constexpr std::string_view PROGRAM = "kelvane-new";
// A command line that cannot be used ends with 2 and a demo that could not be made with 1;
// success, --help and --version end with 0.
constexpr int USAGE_STATUS = 2;
constexpr int FAILED_STATUS = 1;

// What stopped the making; returns the status the program ends with.
int say(int status, const std::string& message)
{
    report(Severity::error, PROGRAM, message);
    return status;
}

struct Options {
    std::string folder;
    std::string music;
    StarterSettings settings;
    bool answered = false;  // --help or --version said everything
    bool tempoGiven = false;  // by --bpm: nothing is guessed
};

// The options, or what is wrong with them. --help and --version print
// their answer and set answered.
Result<Options> parseOptions(int argc, char** argv)
{
    Options options;
    CLI::App app{"kelvane-new: makes a new Kelvane demo", "kelvane-new"};
    commandLine::setUp(app, "kelvane-new " KELVANE_VERSION);
    app.add_option("DIR", options.folder, "the new demo's folder: made, or an empty one")->type_name("");
    app.add_option("--music", options.music,
                   "copy the music into DIR/music/ and play it (default: none yet, and the clock runs silently)")
        ->type_name("FILE");
    std::ostringstream tempo;  // a tempo as a stream writes it: 120, not 120.000000
    tempo << "the music's tempo in beats per minute, " << rowClock::LEAST_BEATS_PER_MINUTE << " to "
          << rowClock::MOST_BEATS_PER_MINUTE << " (default: the tempo heard in the music, or "
          << options.settings.beatsPerMinute << ")";
    commandLine::addNoted(app, "--bpm", options.settings.beatsPerMinute, options.tempoGiven, tempo.str())
        ->type_name("B")
        ->check(commandLine::number(rowClock::LEAST_BEATS_PER_MINUTE, rowClock::MOST_BEATS_PER_MINUTE));
    app.add_option("--rows-per-beat", options.settings.rowsPerBeat,
                   commandLine::withDefault("rows per beat of the editor's grid, 1 to "
                                                + std::to_string(rowClock::MOST_ROWS_PER_BEAT),
                                            options.settings.rowsPerBeat))
        ->type_name("N")
        ->check(commandLine::wholeNumber(1, rowClock::MOST_ROWS_PER_BEAT));

    const commandLine::Parsed parsed = commandLine::parse(app, argc, argv);
    if (parsed.outcome == commandLine::Parsed::Outcome::Refused)
        return failed(parsed.text);
    if (!parsed.go()) {
        answer(parsed.text);
        options.answered = true;
        return options;
    }
    if (options.folder.empty())
        return failed("no folder given: name the new demo's folder (see --help)");
    if (rowClock::rowRate(options.settings.beatsPerMinute, options.settings.rowsPerBeat) < 1)
        return failed("--rows-per-beat and --bpm make less than one row a second");
    return options;
}

// Whether the folder can hold a new demo: one that does not exist yet, or an
// empty one. A symbolic link to an empty folder is that folder.
Result<> checkNewFolder(const fs::path& folder)
{
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found)
        return {};
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found)
        return failed(folder.string() + " is a symbolic link to " + fs::read_symlink(folder, error).string()
                      + ", which is not there");
    if (status.type() != fs::file_type::directory)
        return failed(folder.string() + " exists and is not a folder");
    if (!fs::is_empty(folder, error) || error)
        return failed(folder.string() + " is not empty: a new demo needs a folder of its own");
    return {};
}

// The tempo the beat tracker hears in the music, said; or, when it hears no
// steady beat, the fallback, said too, so the author knows to give --bpm.
double heardTempo(const std::vector<std::int16_t>& samples, const std::string& music, double fallback)
{
    const HeardBeats heard = hearBeats(samples);
    // Music keeps whole beats a minute far more often than not; the fit over
    // every beat is well within half a beat a minute of it.
    const double tempo = std::round(heard.beatsPerMinute);
    if (!heard.steady || tempo < rowClock::LEAST_BEATS_PER_MINUTE || tempo > rowClock::MOST_BEATS_PER_MINUTE) {
        report(Severity::progress, PROGRAM,
               "no steady beat heard in " + music + ": the tempo stays " + std::to_string(static_cast<int>(fallback))
                   + " BPM (set it with --bpm)");
        return fallback;
    }
    report(Severity::progress, PROGRAM,
           "heard " + std::to_string(static_cast<int>(tempo)) + " BPM in " + music + " (set another with --bpm)");
    return tempo;
}

// Copies the music byte for byte, never over something already there. Runs
// of zeros are left as holes, so a sparse file stays sparse (a long silence
// in a WAV file costs no disk either); the size is set at the end, so a
// trailing hole is kept too.
Result<> copyMusic(const std::string& from, const fs::path& to)
{
    const Result<int> opened = openRegularFile(from);
    if (!opened)
        return failed("cannot read the music " + from + ": " + opened.error().reason);
    const int in = *opened;
    FileReplacement copy;
    if (Result<> begun = copy.begin(to.string()); !begun) {
        close(in);
        return begun;
    }
    const int out = copy.fd();
    constexpr std::size_t BLOCK = 64 * 1024;
    std::vector<char> block(BLOCK);
    off_t size = 0;
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, block.data(), BLOCK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        const bool zeros = std::all_of(block.begin(), block.begin() + got, [](char c) { return c == 0; });
        if (zeros) {
            size += got;
            continue;
        }
        if (pwrite(out, block.data(), static_cast<std::size_t>(got), size) != got) {
            error = errno ? errno : EIO;
            break;
        }
        size += got;
    }
    if (!error && ftruncate(out, size) != 0)
        error = errno;
    close(in);
    if (error)
        return failed("cannot copy the music to " + to.string() + ": " + std::strerror(error));
    bool taken = false;
    return copy.commitAsNew(to.string(), taken);
}

int makeProject(const Options& options)
{
    const fs::path folder(options.folder);
    if (const Result<> free = checkNewFolder(folder); !free)
        return say(FAILED_STATUS, free.error().reason);

    StarterSettings settings = options.settings;
    settings.name = folder.filename().empty() ? folder.parent_path().filename().string() : folder.filename().string();
    std::error_code error;
    if (!options.music.empty()) {
        if (!fs::exists(options.music, error))
            return say(FAILED_STATUS, "no music file at " + options.music);
        // Decoded as the runner will play it, before anything is written: a
        // project whose music cannot be read would only fail later.
        const Result<std::vector<std::int16_t>> decoded = audioPlayer::decodeFile(options.music.c_str());
        if (!decoded) {
            const std::string& why = decoded.error().reason;
            return say(FAILED_STATUS,
                       "cannot read the music " + options.music + ": "
                           + (why.empty() ? "not audio, or no sound in it (it reads MP3, WAV, FLAC and Ogg)" : why));
        }
        const std::vector<std::int16_t>& samples = *decoded;
        settings.musicFile = "music/" + fs::path(options.music).filename().string();
        if (!options.tempoGiven)
            settings.beatsPerMinute = heardTempo(samples, options.music, settings.beatsPerMinute);
    }

    for (const char* sub : {"shaders", "music"})
        if (fs::create_directories(folder / sub, error), error)
            return say(FAILED_STATUS, "cannot make " + (folder / sub).string() + ": " + error.message());
    if (!options.music.empty())
        if (const Result<> copied = copyMusic(options.music, folder / settings.musicFile); !copied)
            return say(FAILED_STATUS, copied.error().reason);
    for (const StarterFile& file : starterFiles(settings))
        // Never over something already there.
        if (const Result<> written = createFile((folder / file.path).string(), file.text); !written)
            return say(FAILED_STATUS, written.error().reason);

    report(Severity::notice, PROGRAM, "made " + options.folder + "; start it there with: kelvane-edit --run kelvane");
    return 0;
}
}

int main(int argc, char** argv)
{
    setReportProgram(PROGRAM);
    const Result<Options> options = parseOptions(argc, argv);
    if (!options)
        return say(USAGE_STATUS, options.error().reason);
    if (options->answered)
        return 0;
    return makeProject(*options);
}
