#pragma once

// The song the demo is built on, in one place: its tempo and row clock, its
// form, and the names of the runner's tracks. The music's generator, the
// choreography's generator, the runner and the editor's defaults all read
// this header, so the picture, the keys and the grid cannot drift apart.
// Header-only and constexpr: no code to link, usable from any program.

#include <array>
#include <string_view>

namespace song {

constexpr double BEATS_PER_MINUTE = 175.0;
constexpr int ROWS_PER_BEAT = 8;
constexpr int BEATS_PER_BAR = 4;

// Rows per second of a clock with this tempo: the runner counts whole rows
// per second, truncated toward zero (the music stream computes it the same
// way), so at 175 BPM and 8 rows per beat it is 23, not 23.33, and a beat of
// the music is 23 * 60 / 175 = 7.89 rows long, not 8.
constexpr double rowsPerSecond(double beatsPerMinute, int rowsPerBeat)
{
    return rowsPerBeat * (beatsPerMinute / 60.0);
}
constexpr int rowRate(double beatsPerMinute, int rowsPerBeat)
{
    return static_cast<int>(rowsPerSecond(beatsPerMinute, rowsPerBeat));
}

// The row, unrounded, where beat `beat` of the music falls on a clock of
// rowRate whole rows a second: beats are where the music has them, so beat
// k is k × rowRate × 60 / bpm (multiplied before dividing, so a beat that
// lands exactly on a row stays on it once rounded).
constexpr double rowOfBeat(double beat, double beatsPerMinute, int rowRate)
{
    return beat * rowRate * 60.0 / beatsPerMinute;
}
constexpr int ROW_RATE = rowRate(BEATS_PER_MINUTE, ROWS_PER_BEAT);
static_assert(ROW_RATE == 23);

// The clocks a program accepts for a demo. The tempo and the rows per beat
// cover any music a demo is made to, and together they stay within the row
// rate's range; a row shorter than a tenth of a millisecond is finer than any
// frame or any key's timing can use, and would only grow what is kept per row.
constexpr int LEAST_BEATS_PER_MINUTE = 1;
constexpr int MOST_BEATS_PER_MINUTE = 1000;
constexpr int MOST_ROWS_PER_BEAT = 256;
constexpr int MOST_ROW_RATE = 10000;
static_assert(rowRate(MOST_BEATS_PER_MINUTE, MOST_ROWS_PER_BEAT) <= MOST_ROW_RATE);

// The music itself, below the resource root of the program that plays it.
constexpr const char* MUSIC_FILE = "music/mirelune.mp3";

// The demo's tracks (builtInProject says which scene or uniform each drives,
// and in what order the runner registers them). The one with the empty name
// belongs to the wave-field scene.
constexpr const char* ACTIVE_SCENE = "activeScene";
constexpr const char* PLASMA = "plasma";
constexpr const char* VERTICAL = "vertical";
constexpr const char* DISTANCE = "distance";
constexpr const char* ZOOM = "zoom";
constexpr const char* WAVE_FIELD = "";
// The tracks' files are sync_<track>.track.
constexpr const char* TRACK_FILE_BASE = "sync";

// The form of the piece. Every section starts on a bar line, and so on a
// beat. The last entry marks where the music ends; a short tail of releases
// follows.
struct Section {
    const char* name;
    int startBar;
};

constexpr std::array<Section, 8> SECTIONS{{
    {"intro", 0},
    {"build", 16},
    {"drop", 24},
    {"breakdown", 48},
    {"rise", 64},
    {"second drop", 72},
    {"outro", 96},
    {"end", 112},
}};

// The first bar of the named section, or -1 for a name not in the table.
constexpr int sectionStart(std::string_view name)
{
    for (const Section& section : SECTIONS)
        if (name == section.name)
            return section.startBar;
    return -1;
}

// The first bar of each section, by name, for the score and the choreography alike.
constexpr int INTRO = sectionStart("intro");
constexpr int BUILD = sectionStart("build");
constexpr int DROP = sectionStart("drop");
constexpr int BREAKDOWN = sectionStart("breakdown");
constexpr int RISE = sectionStart("rise");
constexpr int SECOND_DROP = sectionStart("second drop");
constexpr int OUTRO = sectionStart("outro");
constexpr int END = sectionStart("end");

constexpr double secondsOfBar(double bar)
{
    return bar * BEATS_PER_BAR * 60.0 / BEATS_PER_MINUTE;
}

}  // namespace song
