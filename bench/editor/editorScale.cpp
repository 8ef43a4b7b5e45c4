// The editor at a real demo's scale: 200 tracks of 500 keys each, in ten
// groups. How long opening the tracks from their files takes, and how long
// a key press takes to be answered with a redrawn screen: the keyboard, the
// session and the screen as the editor runs them, on an ncurses screen
// writing to /dev/null at 200x50 instead of a terminal.
//     editorScale
#include <fcntl.h>
#include <unistd.h>

#include <curses.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "beatGrid.h"
#include "bookmarks.h"
#include "demoPeer.h"
#include "editorLink.h"
#include "foldedGroups.h"
#include "keyboard.h"
#include "messages.h"
#include "ownChildren.h"
#include "previewRender.h"
#include "process.h"
#include "screen.h"
#include "session.h"
#include "song.h"
#include "sync.h"
#include "sync_protocol.h"
#include "trackStore.h"

using Clock = std::chrono::steady_clock;

namespace {
constexpr int GROUPS = 10;
constexpr int TRACKS_PER_GROUP = 20;
constexpr int KEYS_PER_TRACK = 500;
constexpr int OPEN_RUNS = 5;
constexpr int KEY_ROUNDS = 120;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's CPU time: what the answer costs, apart from waiting for a
// core on a loaded machine.
double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

std::vector<std::string> trackNames()
{
    std::vector<std::string> names;
    for (int group = 0; group < GROUPS; ++group) {
        for (int track = 0; track < TRACKS_PER_GROUP; ++track)
            names.push_back("group" + std::to_string(group) + ":track" + std::to_string(track));
    }
    return names;
}

// Keys every 4 rows, every kind of interpolation, values that move.
void writeTrackFiles(const std::vector<std::string>& names)
{
    for (size_t t = 0; t < names.size(); ++t) {
        std::vector<FileKey> keys;
        for (int k = 0; k < KEYS_PER_TRACK; ++k)
            keys.push_back(
                {k * 4, static_cast<float>((k * 7 + static_cast<int>(t)) % 19) * 0.25f, static_cast<uint8_t>(k % 4)});
        writeFile(sync_track_path("sync", names[t].c_str()), trackFile(keys));
    }
}

// One round of what an author presses: moving by rows, beats, pages, keys,
// tracks and groups; typing a value; block arithmetic; folding; undo.
const std::vector<int>& keyRound()
{
    static const std::vector<int> keys = {
        KEY_DOWN,  KEY_DOWN,  KEY_DOWN, ']', ']',      'n',  'n',      KEY_RIGHT, KEY_RIGHT, KEY_NPAGE, '\t',
        '}',       '1',       '.',      '5', '\r',     'i',  'u',      'b',       KEY_DOWN,  KEY_DOWN,  KEY_RIGHT,
        '+',       '2',       '\r',     '*', '3',      '\r', 'I',      'u',       'u',       'u',       'b',
        'f',       KEY_RIGHT, 'f',      'F', KEY_LEFT, 'F',  KEY_BTAB, KEY_LEFT,  KEY_UP,    '[',       'p',
        KEY_PPAGE, '/',       't',      'r', 'a',      'c',  'k',      '7',       '\r',      KEY_HOME,
    };
    return keys;
}
}

int main()
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    TempDir dir;
    std::filesystem::current_path(dir.path());
    std::vector<std::string> names = trackNames();
    writeTrackFiles(names);

    std::vector<double> opening;
    for (int run = 0; run < OPEN_RUNS; ++run) {
        Messages messages;
        const ReportsToMessages onScreen(messages);  // as the editor holds it
        TrackStore store("sync");
        auto start = Clock::now();
        for (const std::string& name : names)
            (void)store.request(name);  // a track that did not open is found below
        opening.push_back(millisecondsSince(start));
        if (store.count() != static_cast<int>(names.size()) || store.track(0).key_count != KEYS_PER_TRACK) {
            std::fprintf(stderr, "the tracks did not open whole: %s\n", messages.latest().c_str());
            return 1;
        }
    }

    // A terminal of 200x50 for ncurses, drawing to nowhere.
    setenv("TERM", "xterm-256color", 0);
    setenv("COLUMNS", "200", 1);
    setenv("LINES", "50", 1);
    int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Messages messages;
    const ReportsToMessages onScreen(messages);  // as the editor holds it
    TrackStore store("sync");
    for (const std::string& name : names)
        if (const Result<int> made = store.request(name); !made) {
            std::fprintf(stderr, "%s\n", made.error().reason.c_str());
            return 1;
        }
    EditorLink link;  // never listens: the edits stay here
    Session session(store, link);
    BeatGrid grid(song::BEATS_PER_MINUTE, song::ROW_RATE, song::BEATS_PER_BAR);
    Bookmarks bookmarks(store.fileBase() + ".bookmarks");
    FoldedGroups folds(store.fileBase() + ".folds");
    OwnChildren children;
    PreviewRender preview(PreviewRender::findCapture(), children);
    Keyboard keyboard(session, grid, bookmarks, folds, nullptr, preview);
    std::vector<double> answers, answersCpu;
    std::map<int, std::vector<double>> cpuByKey;
    {
        Screen screen(nowhere);
        if (!screen.ok()) {
            std::fprintf(stderr, "cannot start an ncurses screen on /dev/null\n");
            return 1;
        }
        auto draw = [&] {
            screen.draw({session, messages.latest(), keyboard.prompt(), SYNC_DEFAULT_PORT, grid, bookmarks, nullptr,
                         nullptr, preview});
        };
        draw();
        for (int round = 0; round < KEY_ROUNDS; ++round) {
            for (int key : keyRound()) {
                auto start = Clock::now();
                double cpuStart = threadMilliseconds();
                keyboard.handle(key, screen.shownRows());
                draw();
                answers.push_back(millisecondsSince(start));
                answersCpu.push_back(threadMilliseconds() - cpuStart);
                cpuByKey[key].push_back(answersCpu.back());
            }
        }
    }
    close(nowhere);

    std::printf("%d tracks of %d keys in %d groups\n", GROUPS * TRACKS_PER_GROUP, KEYS_PER_TRACK, GROUPS);
    std::printf("opening the tracks from their files, median of %d: %.1f ms (worst %.1f ms)\n", OPEN_RUNS,
                percentile(opening, 0.5), percentile(opening, 1.0));
    std::printf("key press to redrawn screen at 200x50, p99 of %zu: %.2f ms (median %.2f ms, worst %.2f ms)\n",
                answers.size(), percentile(answers, 0.99), percentile(answers, 0.5), percentile(answers, 1.0));
    std::printf("the same in this thread's CPU time, p99: %.2f ms (median %.2f ms, worst %.2f ms)\n",
                percentile(answersCpu, 0.99), percentile(answersCpu, 0.5), percentile(answersCpu, 1.0));
    // The dearest keys, for whoever makes it faster.
    std::vector<std::pair<double, int>> dearest;
    for (const auto& [key, times] : cpuByKey)
        dearest.emplace_back(percentile(times, 0.99), key);
    std::sort(dearest.rbegin(), dearest.rend());
    std::printf("dearest keys by p99 CPU time:");
    for (size_t i = 0; i < std::min<size_t>(5, dearest.size()); ++i)
        std::printf(" %s %.2f ms%s", keyname(dearest[i].second), dearest[i].first, i + 1 < 5 ? "," : "\n");
    return 0;
}
