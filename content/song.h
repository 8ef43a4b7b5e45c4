#pragma once

// The song the shipped demo is built on, in one place: its tempo, its form,
// its music and the names of its tracks. The music's generator, the
// choreography's generator, the shipped demo's built-in project and the
// editor's defaults all read this header, so the picture, the keys and the
// grid cannot drift apart. How any tempo makes a row clock is rowClock.h's.
// Header-only and constexpr: no code to link, usable from any program.

#include <array>
#include <string_view>

#include "rowClock.h"

namespace song {

constexpr double BEATS_PER_MINUTE = 175.0;
constexpr int ROWS_PER_BEAT = 8;
constexpr int BEATS_PER_BAR = 4;

// Its clock: 23 whole rows a second, so a beat of it is 7.89 rows long.
constexpr int ROW_RATE = rowClock::rowRate(BEATS_PER_MINUTE, ROWS_PER_BEAT);
static_assert(ROW_RATE == 23);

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
