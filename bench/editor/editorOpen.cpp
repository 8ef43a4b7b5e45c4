// How long opening the editor with --music takes on the demo's music, the
// wait an author has before the grid is there: the music column's work
// alone (decoding and measuring every row) at the demo's row rate and at the
// fastest one the editor takes, then the whole program as a user starts it,
// in a terminal (tmux), until its screen shows the column.
//     editorOpen [MUSIC_FILE]    (default: the demo's res/music/mirelune.mp3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "musicColumn.h"
#include "process.h"
#include "rowClock.h"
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

    struct Rate {
        int rowRate;
        int64_t rows = 0;
        std::vector<double> milliseconds;
    };
    std::vector<Rate> rates{{song::ROW_RATE, 0, {}}, {rowClock::MOST_ROW_RATE, 0, {}}};
    for (Rate& rate : rates) {
        for (int run = 0; run < RUNS; ++run) {
            MusicColumn levels;
            auto start = Clock::now();
            if (const Result<> opened = levels.open(music, rate.rowRate); !opened) {
                std::fprintf(stderr, "cannot read %s: %s\n", music.c_str(), opened.error().reason.c_str());
                return 1;
            }
            rate.milliseconds.push_back(millisecondsSince(start));
            rate.rows = levels.rowCount();
        }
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

    std::printf("music: %s\n", music.c_str());
    for (const Rate& rate : rates)
        std::printf(
            "music column (decode + every row's levels), %lld rows at %d rows a second, median of %d: %.0f ms\n",
            static_cast<long long>(rate.rows), rate.rowRate, RUNS, median(rate.milliseconds));
    std::printf("kelvane-edit --music, start to screen, median of %d: %.0f ms\n", RUNS, median(program));
    return 0;
}
