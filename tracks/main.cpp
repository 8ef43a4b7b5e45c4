// kelvane-tracks: a track file as text and back, for people and for version
// control. `show FILE` prints the keys one a line; `set FILE` reads that text
// from standard input and writes it into FILE the way the editor saves (the
// old keys kept as FILE.bak, the new file complete before it takes the old
// one's place), or refuses the first line that is not a key and changes
// nothing. Git runs `show` to diff track files as text (see kelvane-new's
// .gitattributes).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "commandLine.h"
#include "plainAnswer.h"
#include "report.h"
#include "sync.h"
#include "syncReports.h"
#include "trackText.h"

namespace fs = std::filesystem;

namespace {
constexpr std::string_view PROGRAM = "kelvane-tracks";
constexpr int FAILED_STATUS = 1;
constexpr int USAGE_STATUS = 2;

int say(int status, const std::string& message)
{
    report(Severity::error, PROGRAM, message);
    return status;
}

// A track file's name is the device's base, "_", the track's name encoded,
// ".track" (see sync_track_path), in the device's working folder. The base
// and the name are found back by decoding and checked by encoding again, so
// only a name the library would give is taken; git's copies of old versions
// keep the name at their end, after a prefix and an underscore, which reads
// as a base of its own.
struct TrackFile {
    std::string folder;  // "" for the working folder
    std::string base;
    std::string name;
};

std::optional<std::string> decoded(std::string_view encoded)
{
    std::string text;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '-') {
            text += encoded[i];
            continue;
        }
        if (i + 2 >= encoded.size())
            return std::nullopt;
        unsigned value = 0;
        for (const char digit : encoded.substr(i + 1, 2)) {
            const auto at = std::string_view("0123456789ABCDEF").find(digit);
            if (at == std::string_view::npos)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(at);
        }
        text += static_cast<char>(value);
        i += 2;
    }
    return text;
}

std::optional<TrackFile> trackFileOf(const std::string& path)
{
    const std::string file = fs::path(path).filename().string();
    const size_t underscore = file.find('_');
    constexpr std::string_view SUFFIX = ".track";
    if (underscore == std::string::npos || !file.ends_with(SUFFIX) || file.size() < underscore + 1 + SUFFIX.size())
        return std::nullopt;
    const std::optional<std::string> name
        = decoded(std::string_view(file).substr(underscore + 1, file.size() - underscore - 1 - SUFFIX.size()));
    if (!name)
        return std::nullopt;
    const std::string base = file.substr(0, underscore);
    if (path_encode(base.c_str()) != base || sync_track_path(base.c_str(), name->c_str()) != file)
        return std::nullopt;
    return TrackFile{fs::path(path).parent_path().string(), base, *name};
}

// The device holding the one track of the file, read as the runner reads it.
struct OpenTrack {
    sync_device* device = nullptr;
    sync_track* track = nullptr;
    ~OpenTrack() { sync_destroy_device(device); }
};

bool open(const TrackFile& file, OpenTrack& open)
{
    open.device = sync_create_device(file.base.c_str());
    if (!open.device)
        return false;
    reportSyncLines(open.device);
    if (!sync_get_track(open.device, file.name.c_str()))
        return false;
    open.track = sync_track_at(open.device, static_cast<size_t>(sync_find_track(open.device, file.name.c_str())));
    return true;
}

int showKeys(const std::string& path, const TrackFile& file)
{
    // A missing file is an empty track to the library; asked for by name, it is a mistake.
    struct stat info;
    if (stat(sync_track_path(file.base.c_str(), file.name.c_str()), &info) != 0)
        return say(FAILED_STATUS, path + ": cannot be read: " + std::strerror(errno));
    OpenTrack track;
    if (!open(file, track))
        return say(FAILED_STATUS, path + ": cannot be read");
    std::vector<sync_key> keys;
    for (int i = 0; i < sync_key_count(track.track); ++i)
        keys.push_back(*sync_key_at(track.track, i));
    answer(formatTrackText(keys));
    // The library has said what it could not read; the keys before it are shown.
    return track.track->file_state == SYNC_FILE_INTACT ? 0 : FAILED_STATUS;
}

int setKeys(const std::string& path, const TrackFile& file)
{
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad())
        return say(FAILED_STATUS, "cannot read standard input");
    const Result<std::vector<sync_key>> read = parseTrackText(text, "<stdin>");
    if (!read) {
        report(
            {Severity::error, PROGRAM, read.error().reason + "; " + path + " is left as it was", read.error().place});
        return FAILED_STATUS;
    }
    const std::vector<sync_key>& keys = *read;
    OpenTrack track;
    if (!open(file, track))
        return say(FAILED_STATUS, path + ": cannot be read");
    if (sync_save_track(track.device, track.track, keys.data(), static_cast<int>(keys.size())) != 0)
        return FAILED_STATUS;  // the library said why
    return 0;
}
}

int main(int argc, char** argv)
{
    setReportProgram(PROGRAM);
    CLI::App app{"kelvane-tracks: a Kelvane track file as text, and back", "kelvane-tracks"};
    commandLine::setUp(app, "kelvane-tracks " KELVANE_VERSION);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    std::string path;
    CLI::App* show = app.add_subcommand("show", "print the track file's keys, one a line: row, value, interpolation");
    CLI::App* set = app.add_subcommand("set", "write the keys read from standard input into the track file");
    for (CLI::App* command : {show, set}) {
        command->group("Commands");
        command->add_option("FILE", path, "the track file, BASE_TRACK.track")->type_name("");
    }
    const commandLine::Parsed parsed = commandLine::parse(app, argc, argv, false);
    if (parsed.outcome == commandLine::Parsed::Outcome::Help
        || parsed.outcome == commandLine::Parsed::Outcome::Version) {
        answer(parsed.text);
        return 0;
    }
    // Whatever else is wrong, the two forms there are say it best.
    if (!parsed.go() || !app.remaining(true).empty() || path.empty())
        return say(USAGE_STATUS, "expects show FILE or set FILE (see --help)");
    const std::optional<TrackFile> file = trackFileOf(path);
    if (!file)
        return say(FAILED_STATUS, path + ": not a track file's name (BASE_TRACK.track, as the runner saves them)");
    // The library keeps a device's files in the working folder.
    if (!file->folder.empty() && chdir(file->folder.c_str()) != 0)
        return say(FAILED_STATUS, path + ": cannot be read: " + std::strerror(errno));
    return show->parsed() ? showKeys(path, *file) : setKeys(path, *file);
}
