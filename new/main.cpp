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
#include <vector>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audioDecoder.h"
#include "beatTracker.h"
#include "regularFile.h"
#include "report.h"
#include "rowClock.h"
#include "starterFiles.h"

namespace fs = std::filesystem;

namespace {
constexpr int USAGE_STATUS = 2;
constexpr int FAILED_STATUS = 1;

const char* const USAGE = "usage: kelvane-new DIR [--music FILE] [--bpm B] [--rows-per-beat N]\n"
                          "  DIR                the new demo's folder: made, or an empty one\n"
                          "  --music FILE       copy the music into DIR/music/ and play it\n"
                          "  --bpm B            the music's tempo in beats per minute (default: the tempo heard\n"
                          "                     in the music, or 120)\n"
                          "  --rows-per-beat N  rows per beat of the editor's grid (default 8)\n"
                          "  --help             show this help and exit\n"
                          "  --version          show the version and exit";

// What stopped the making; returns the status the program ends with.
int say(int status, const std::string& message)
{
    report(ReportLevel::error, "kelvane-new: " + message);
    return status;
}

template <typename Number> bool parseNumber(const char* text, Number& number)
{
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, number);
    return *text != '\0' && stop == end && error == std::errc();
}

struct Options {
    std::string folder;
    std::string music;
    StarterSettings settings;
    bool answered = false;  // --help or --version said everything
    bool tempoGiven = false;  // by --bpm: nothing is guessed
};

// "" and the options, or what is wrong with them.
std::string parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "--version") {
            if (argument == "--help")
                std::printf("kelvane-new: makes a new Kelvane demo\n%s\n", USAGE);
            else
                std::printf("kelvane-new %s\n", KELVANE_VERSION);
            options.answered = true;
            return "";
        } else if (argument == "--music" && hasValue) {
            options.music = argv[++i];
        } else if (argument == "--bpm" && hasValue) {
            double bpm = 0.0;
            if (!parseNumber(argv[++i], bpm) || !(bpm >= rowClock::LEAST_BEATS_PER_MINUTE)
                || !(bpm <= rowClock::MOST_BEATS_PER_MINUTE))
                return "--bpm takes a tempo from " + std::to_string(rowClock::LEAST_BEATS_PER_MINUTE) + " to "
                    + std::to_string(rowClock::MOST_BEATS_PER_MINUTE) + ": " + argv[i];
            options.settings.beatsPerMinute = bpm;
            options.tempoGiven = true;
        } else if (argument == "--rows-per-beat" && hasValue) {
            int rows = 0;
            if (!parseNumber(argv[++i], rows) || rows < 1 || rows > rowClock::MOST_ROWS_PER_BEAT)
                return "--rows-per-beat takes a whole number from 1 to " + std::to_string(rowClock::MOST_ROWS_PER_BEAT)
                    + ": " + argv[i];
            options.settings.rowsPerBeat = rows;
        } else if (!argument.starts_with("-") && options.folder.empty()) {
            options.folder = argument;
        } else {
            return USAGE;
        }
    }
    if (options.folder.empty())
        return USAGE;
    if (rowClock::rowRate(options.settings.beatsPerMinute, options.settings.rowsPerBeat) < 1)
        return "--rows-per-beat and --bpm make less than one row a second";
    return "";
}

// A folder that does not exist yet, or an empty one; "" or why not. A
// symbolic link to an empty folder is that folder.
std::string refusal(const fs::path& folder)
{
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found)
        return "";
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found)
        return folder.string() + " is a symbolic link to " + fs::read_symlink(folder, error).string()
            + ", which is not there";
    if (status.type() != fs::file_type::directory)
        return folder.string() + " exists and is not a folder";
    if (!fs::is_empty(folder, error) || error)
        return folder.string() + " is not empty: a new demo needs a folder of its own";
    return "";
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
        report(ReportLevel::progress,
               "kelvane-new: no steady beat heard in " + music + ": the tempo stays "
                   + std::to_string(static_cast<int>(fallback)) + " BPM (set it with --bpm)");
        return fallback;
    }
    report(ReportLevel::progress,
           "kelvane-new: heard " + std::to_string(static_cast<int>(tempo)) + " BPM in " + music
               + " (set another with --bpm)");
    return tempo;
}

bool writeFile(const fs::path& path, const std::string& text, std::string& problem)
{
    std::FILE* file = std::fopen(path.c_str(), "wbx");  // never over something already there
    bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file)
        written = std::fclose(file) == 0 && written;
    if (!written)
        problem = "cannot write " + path.string() + ": " + std::strerror(errno);
    return written;
}

// Copies the music byte for byte, never over something already there. Runs
// of zeros are left as holes, so a sparse file stays sparse (a long silence
// in a WAV file costs no disk either); the size is set at the end, so a
// trailing hole is kept too.
bool copyMusic(const std::string& from, const fs::path& to, std::string& problem)
{
    std::string why;
    const int in = openRegularFile(from, why);
    if (in < 0) {
        problem = "cannot read the music " + from + ": " + why;
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        problem = "cannot copy the music to " + to.string() + ": " + std::strerror(errno);
        close(in);
        return false;
    }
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
    if (close(out) != 0 && !error)
        error = errno;
    if (error)
        problem = "cannot copy the music to " + to.string() + ": " + std::strerror(error);
    return !error;
}

int makeProject(const Options& options)
{
    const fs::path folder(options.folder);
    const std::string refused = refusal(folder);
    if (!refused.empty())
        return say(FAILED_STATUS, refused);

    StarterSettings settings = options.settings;
    settings.name = folder.filename().empty() ? folder.parent_path().filename().string() : folder.filename().string();
    std::error_code error;
    if (!options.music.empty()) {
        if (!fs::exists(options.music, error))
            return say(FAILED_STATUS, "no music file at " + options.music);
        // Decoded as the runner will play it, before anything is written: a
        // project whose music cannot be read would only fail later.
        std::vector<std::int16_t> samples;
        std::string why;
        if (!audioPlayer::decodeFile(options.music.c_str(), samples, &why))
            return say(FAILED_STATUS,
                       "cannot read the music " + options.music + ": "
                           + (why.empty() ? "not audio, or no sound in it (it reads MP3, WAV, FLAC and Ogg)" : why));
        settings.musicFile = "music/" + fs::path(options.music).filename().string();
        if (!options.tempoGiven)
            settings.beatsPerMinute = heardTempo(samples, options.music, settings.beatsPerMinute);
    }

    for (const char* sub : {"shaders", "music"})
        if (fs::create_directories(folder / sub, error), error)
            return say(FAILED_STATUS, "cannot make " + (folder / sub).string() + ": " + error.message());
    std::string problem;
    if (!options.music.empty() && !copyMusic(options.music, folder / settings.musicFile, problem))
        return say(FAILED_STATUS, problem);
    for (const StarterFile& file : starterFiles(settings))
        if (!writeFile(folder / file.path, file.text, problem))
            return say(FAILED_STATUS, problem);

    std::printf("kelvane-new: made %s; start it there with: kelvane-edit --run kelvane\n", options.folder.c_str());
    return 0;
}
}

int main(int argc, char** argv)
{
    Options options;
    const std::string problem = parseOptions(argc, argv, options);
    if (!problem.empty())
        return say(USAGE_STATUS, problem);
    if (options.answered)
        return 0;
    return makeProject(options);
}
