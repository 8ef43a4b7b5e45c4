// kelvane-edit: the terminal sync editor. It serves one demo at a time on
// 127.0.0.1, keeps the tracks the demo asks for in the same .track files the
// runner uses (in the working directory), and edits them live. In a project
// folder, its kelvane.toml gives the grid, the track files, the music and the
// tracks to show before the demo connects; options override it.
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <clocale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "beatGrid.h"
#include "bookmarks.h"
#include "childProcess.h"
#include "commandLine.h"
#include "editorLink.h"
#include "foldedGroups.h"
#include "keyboard.h"
#include "musicColumn.h"
#include "ownChildren.h"
#include "plainAnswer.h"
#include "previewRender.h"
#include "messages.h"
#include "project.h"
#include "report.h"
#include "rowClock.h"
#include "screen.h"
#include "session.h"
#include "song.h"
#include "sync_protocol.h"
#include "trackStore.h"

namespace {
constexpr uint16_t DEFAULT_PORT = SYNC_DEFAULT_PORT;
// Bounds how late the link's time limits and the screen's status can be.
constexpr int WAIT_MS = 100;
// Wrong options end the editor with this status; anything that fails later, with 1.
constexpr int USAGE_STATUS = 2;

// What stops the editor, said before its screen starts: from then on the
// screen owns the terminal, and problems go to its message line.
constexpr std::string_view PROGRAM = "kelvane-edit";

void refuse(const std::string& problem)
{
    report(Severity::error, PROGRAM, problem);
}

// The defaults (the folder's project, or the shipped demo's grid), then the options.
struct Options {
    uint16_t port = DEFAULT_PORT;
    std::string base;
    bool answered = false;  // --help or --version printed its answer: nothing else to do
    double bpm = 0.0;
    int rowsPerBeat = 0;
    int rowRate = 0;  // 0: from bpm and rows per beat, as the runner computes it
    std::string music;  // empty: no music column
    bool musicGiven = false;  // by --music, not by the project
    bool gridGiven = false;  // by --bpm, --rows-per-beat or --row-rate, not by the project
    std::vector<std::string> run;  // the demo's command line, empty without --run
    std::vector<std::string> tracks;  // shown before a demo asks for any
};

// The demo this folder holds gives the defaults: its project file, or
// without one the shipped demo's grid and files (its music is the runner's
// to find, so the column waits for --music). Fails when the project file
// does not hold together.
Result<> takeProjectDefaults(Options& options)
{
    // A failed read leaves the shipped demo's, so --help still finds a grid.
    Project project = builtInProject("");
    Result<> taken;
    if (const std::string file = projectFileIn(""); !file.empty()) {
        if (Result<Project> read = loadProject(file)) {
            project = *read;
            options.music = project.music;
            options.tracks = project.trackNames();
        } else {
            taken = failed(read.error());
        }
    }
    options.base = project.trackFileBase;
    options.bpm = project.beatsPerMinute;
    options.rowsPerBeat = project.rowsPerBeat;
    return taken;
}

// Set by SIGTERM, SIGHUP and SIGINT: the editor leaves its loop and ends the demo it runs.
volatile sig_atomic_t quitSignal = 0;

void onQuitSignal(int)
{
    quitSignal = 1;
}

void catchQuitSignals()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
}

// The grid the demo's clock runs on; false with a message when it has no row at all.
bool finishGrid(Options& options)
{
    if (options.rowRate == 0)
        options.rowRate = rowClock::rowRate(options.bpm, options.rowsPerBeat);
    if (options.rowRate < 1) {
        std::ostringstream problem;
        problem << options.rowsPerBeat << " rows per beat at " << options.bpm
                << " BPM make less than one row a second; give --row-rate";
        refuse(problem.str());
        return false;
    }
    return true;
}

// The options over the project's defaults; false with the one line said when
// they are refused. --help and --version print their answer and set answered.
bool parseOptions(int argc, char** argv, Options& options)
{
    // Everything after --run is the demo's command line, its own options
    // too, so it never reaches the parser; a --run with nothing after it
    // does, and is refused there for its missing value.
    int own = argc;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--run") {
            options.run.assign(argv + i + 1, argv + argc);
            own = i;
            break;
        }

    using commandLine::wholeNumber;
    CLI::App app{"kelvane-edit: the terminal sync editor of Kelvane demos", "kelvane-edit"};
    commandLine::setUp(app, "kelvane-edit " KELVANE_VERSION);
    app.add_option("--port", options.port,
                   "listen on 127.0.0.1:N (default " + std::to_string(DEFAULT_PORT) + ", 0 picks a free port)")
        ->type_name("N")
        ->check(wholeNumber(0, 65535));
    app.add_option("--base", options.base,
                   "track files are NAME_<track>.track (default: the project's, or "
                       + std::string(song::TRACK_FILE_BASE) + ")")
        ->type_name("NAME");
    std::ostringstream tempo;  // a tempo as a stream writes it: 175, not 175.000000
    tempo << "the music's tempo in beats per minute, " << rowClock::LEAST_BEATS_PER_MINUTE << " to "
          << rowClock::MOST_BEATS_PER_MINUTE << " (default: the project's, or " << song::BEATS_PER_MINUTE << ")";
    commandLine::addNoted(app, "--bpm", options.bpm, options.gridGiven, tempo.str())
        ->type_name("B")
        ->check(commandLine::number(rowClock::LEAST_BEATS_PER_MINUTE, rowClock::MOST_BEATS_PER_MINUTE));
    commandLine::addNoted(app, "--rows-per-beat", options.rowsPerBeat, options.gridGiven,
                          "rows per beat the demo's clock was set with, 1 to "
                              + std::to_string(rowClock::MOST_ROWS_PER_BEAT) + " (default: the project's, or "
                              + std::to_string(song::ROWS_PER_BEAT) + ")")
        ->type_name("N")
        ->check(wholeNumber(1, rowClock::MOST_ROWS_PER_BEAT));
    commandLine::addNoted(app, "--row-rate", options.rowRate, options.gridGiven,
                          "the demo's rows per second, 1 to " + std::to_string(rowClock::MOST_ROW_RATE)
                              + " (default: rows per beat * bpm / 60, truncated)")
        ->type_name("N")
        ->check(wholeNumber(1, rowClock::MOST_ROW_RATE));
    commandLine::addNoted(app, "--music", options.music, options.musicGiven,
                          "show the music's loudness beside the rows, low and high end (default: the project's music)")
        ->type_name("FILE");
    // Declared for the help and for a --run with nothing after it; the
    // command itself was taken above.
    app.add_option("--run", options.run, "run the demo beside the editor and show its output (ends the options)")
        ->type_name("CMD");

    const commandLine::Parsed parsed = commandLine::parse(app, own, argv);
    if (parsed.outcome == commandLine::Parsed::Outcome::Refused) {
        refuse(parsed.text);
        return false;
    }
    if (!parsed.go()) {
        answer(parsed.text);
        options.answered = true;
        return true;
    }
    return finishGrid(options);
}

// The project file as the editor last read it: the demo beside it applies a
// saved tempo, row rate or music at once, and the grid and the music column
// follow it here, unless the options set them.
struct ProjectWatch {
    std::string file;  // empty: the folder has none
    std::int64_t time = 0;
    std::chrono::steady_clock::time_point nextLook;
};

std::int64_t modificationTime(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return -1;
    return std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Looks at the project file twice a second, as the demo does; a change that
// holds together gives the grid and the music column their new tempo and
// music. One that does not is the demo's to report, and changes nothing here.
void followProject(ProjectWatch& watch, Options& options, BeatGrid& grid, MusicColumn& music, bool& musicRead)
{
    const auto now = std::chrono::steady_clock::now();
    if (watch.file.empty() || now < watch.nextLook)
        return;
    watch.nextLook = now + std::chrono::milliseconds(500);
    const std::int64_t time = modificationTime(watch.file);
    if (time == watch.time)
        return;
    watch.time = time;
    const Result<Project> read = loadProject(watch.file);
    if (!read)
        return;
    const Project& project = *read;
    const int rowRate = options.gridGiven ? grid.rowRate() : project.rowRate();
    const double bpm = options.gridGiven ? grid.beatsPerMinute() : project.beatsPerMinute;
    const std::string file = options.musicGiven ? options.music : project.music;
    const bool gridChanged = rowRate != grid.rowRate() || bpm != grid.beatsPerMinute();
    if (gridChanged) {
        grid = BeatGrid(bpm, rowRate, song::BEATS_PER_BAR);
        std::ostringstream said;
        said << "the grid is now " << bpm << " BPM at " << rowRate << " rows a second";
        report({Severity::notice, "", said.str(), SourcePlace{watch.file}});
    }
    if (gridChanged || file != options.music) {
        options.music = file;
        musicRead = false;
        if (!file.empty()) {
            const Result<> opened = music.open(file, rowRate);
            musicRead = opened.has_value();
            if (!opened)
                report(Severity::warning, "", "no music column: cannot read " + file + ": " + opened.error().reason);
        }
    }
}

struct Editor {
    Screen& screen;
    EditorLink& link;
    Session& session;
    Keyboard& keyboard;
    Messages& messages;
    BeatGrid& grid;
    const Bookmarks& bookmarks;
    ChildProcess* child;
    PreviewRender& preview;
    MusicColumn& music;
    bool& musicRead;
    ProjectWatch& project;
    Options& options;
};

void run(const Editor& editor)
{
    auto& [screen, link, session, keyboard, messages, grid, bookmarks, child, preview, music, musicRead, project,
           options]
        = editor;
    for (bool running = true; running && !quitSignal;) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        link.addPollFds(fds);
        if (child)
            child->addPollFds(fds);
        preview.addPollFds(fds);
        // A running save goes on at once, between keys.
        poll(fds.data(), fds.size(), session.saving() ? 0 : WAIT_MS);
        // The terminal is gone: nobody is left to answer or to see the screen.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return;

        session.handle(link.service());
        if (child)
            child->service();
        session.serviceSave(Session::SAVE_SLICE);
        preview.service();
        followProject(project, options, grid, music, musicRead);
        while (running) {
            std::optional<int> key = screen.readKey();
            if (!key)
                break;
            messages.keyPressed();
            running = keyboard.handle(*key, screen.shownRows());
        }
        screen.draw({session, messages.latest(), keyboard.prompt(), link.port(), grid, bookmarks, child,
                     musicRead ? &music : nullptr, preview});
    }
}
}

int main(int argc, char** argv)
{
    // The terminal's character set only, so the screen can draw block
    // characters in UTF-8; numbers keep reading and printing with a point.
    std::setlocale(LC_CTYPE, "");
    setReportProgram(PROGRAM);
    Options options;
    const Result<> defaults = takeProjectDefaults(options);
    if (!parseOptions(argc, argv, options))
        return USAGE_STATUS;
    if (options.answered)
        return 0;
    if (!defaults) {
        refuse(failureText(defaults.error()));
        return 1;
    }
    // Every row's levels are worked out here, once: scrolling only looks them up.
    MusicColumn music;
    // An empty --music is asked for by name too, and refused below with why.
    const bool musicWanted = options.musicGiven || !options.music.empty();
    const Result<> musicOpened = musicWanted ? music.open(options.music, options.rowRate) : Result<>();
    bool musicRead = musicWanted && musicOpened;
    // Music asked for by name must be there; the project's may not be yet,
    // and the runner plays silently without it, so the editor goes on too.
    if (options.musicGiven && !musicRead) {
        refuse("cannot read music from " + options.music + ": " + musicOpened.error().reason);
        return 1;
    }

    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        refuse("needs a terminal");
        return 1;
    }

    Messages messages;
    // What the store says while it opens is kept, not printed: a store that
    // cannot open is refused with its own line, which only then goes out.
    std::optional<ReportsToMessages> opening(std::in_place, messages);
    TrackStore store(options.base);
    opening.reset();
    if (!store.ok()) {
        refuse(messages.latest());
        return 1;
    }
    EditorLink link;
    if (const Result<> listening = link.listen(options.port); !listening) {
        refuse(listening.error().reason);
        return 1;
    }
    Screen screen(STDOUT_FILENO);
    if (!screen.ok()) {
        refuse("cannot start the terminal screen (is TERM set?)");
        return 1;
    }
    // The terminal is the screen's from here on: what a unit reports (the
    // sync library's lines about the track files) goes to the message line.
    const ReportsToMessages onScreen(messages);
    // Read from their files now, as a demo's requests would read them, so
    // the project's tracks can be seen and edited before the demo runs.
    for (const std::string& name : options.tracks)
        if (const Result<int> requested = store.request(name); !requested)
            report(Severity::warning, "", requested.error().reason);
    Session session(store, link);
    BeatGrid grid(options.bpm, options.rowRate, song::BEATS_PER_BAR);
    Bookmarks bookmarks(store.fileBase() + ".bookmarks");
    FoldedGroups folds(store.fileBase() + ".folds");
    session.setFoldedGroups(folds.names());
    OwnChildren ownChildren;
    PreviewRender preview(PreviewRender::findCapture(), ownChildren);
    // Ended (with whatever it started) when main returns, before the screen goes.
    std::unique_ptr<ChildProcess> child;
    if (!options.run.empty()) {
        child = std::make_unique<ChildProcess>(options.run, ownChildren);
        child->start();
    }
    Keyboard keyboard(session, grid, bookmarks, folds, child.get(), preview);
    catchQuitSignals();
    report(Severity::notice, "",
           "listening on 127.0.0.1:" + std::to_string(link.port())
               + (child ? "; the demo runs below" : "; start the demo in this folder"));
    if (!options.music.empty() && !musicRead)
        report(Severity::warning, "",
               "no music column: cannot read the project's music " + options.music + ": " + musicOpened.error().reason);

    ProjectWatch project{projectFileIn(""), modificationTime(projectFileIn("")), {}};
    run({screen, link, session, keyboard, messages, grid, bookmarks, child.get(), preview, music, musicRead, project,
         options});
    // A save that was asked for is written whole, even on the way out.
    session.finishSave();
    return 0;
}
