// How long opening the editor with --music takes on the demo's music, the
// wait an author has before the grid is there: the music column's work
// alone (decoding and measuring every row), then the whole program as a
// user starts it, in a terminal (tmux), until its screen shows the column.
//     editorOpen [MUSIC_FILE]    (default: the demo's res/music/mirelune.mp3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "musicColumn.h"
#include "process.h"
#include "song.h"
#include "tmuxEditor.h"

using Clock = std::chrono::steady_clock;

namespace {
constexpr int RUNS = 5;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}

int main(int argc, char** argv)
{
    const std::string music = argc > 1 ? argv[1] : KELVANE_SOURCE_MUSIC;

    std::vector<double> column;
    int64_t rows = 0;
    for (int run = 0; run < RUNS; ++run) {
        MusicColumn levels;
        auto start = Clock::now();
        if (!levels.open(music, song::ROW_RATE)) {
            std::fprintf(stderr, "cannot read %s\n", music.c_str());
            return 1;
        }
        column.push_back(millisecondsSince(start));
        rows = levels.rowCount();
    }

    std::vector<double> program;
    for (int run = 0; run < RUNS; ++run) {
        TempDir dir;
        auto start = Clock::now();
        TmuxEditor editor(dir.path(), "--port 0 --music " + music);
        if (!editor.waitForScreen("low  high", std::chrono::seconds(60))) {
            std::fprintf(stderr, "the editor did not show the music column: %s\n", editor.screen().c_str());
            return 1;
        }
        program.push_back(millisecondsSince(start));
    }

    std::printf("music: %s, %lld rows at %d rows a second\n", music.c_str(), static_cast<long long>(rows),
                song::ROW_RATE);
    std::printf("music column (decode + every row's levels), median of %d: %.0f ms\n", RUNS, median(column));
    std::printf("kelvane-edit --music, start to screen, median of %d: %.0f ms\n", RUNS, median(program));
    return 0;
}
