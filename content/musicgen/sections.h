#pragma once

#include <array>
#include <string_view>

// The form of the piece, shared with the choreography generator so that the
// picture changes where the music does. Every section starts on a bar line,
// and so on a beat of the 175 BPM grid.

constexpr double BEATS_PER_MINUTE = 175.0;
constexpr int BEATS_PER_BAR = 4;

struct Section {
    const char* name;
    int startBar;
};

// The last entry marks where the music ends; a short tail of releases follows.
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
