#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

// The music beside the rows: for every row, how loud the music is over that
// row's span of time, its low end (kick, bass) and its high end (snare, hats,
// lead) apart, so kicks, breaks and section changes can be seen while
// placing keys. The file is decoded by the project's audio layer, exactly as
// the runner decodes it, and every row's levels are worked out once when it
// is opened: scrolling only looks them up. At fast row rates rows are
// measured together in spans of at least SHORTEST_SPAN, so the work and the
// memory follow the music's length whatever the rate. open() takes about half
// a second for a three-minute song and holds the decoded samples only while
// it runs; one thread at a time.
class MusicColumn {
public:
    // A level is the number of eighth-cells of a bar: 0 (silence, or quieter
    // than FLOOR_DB) up to MAX_LEVEL (CEILING_DB and louder), on a decibel scale.
    static constexpr int CELLS = 4;
    static constexpr int MAX_LEVEL = CELLS * 8;
    static constexpr double FLOOR_DB = -40.0;
    static constexpr double CEILING_DB = -6.0;
    // Below this the music counts as its low end.
    static constexpr double SPLIT_HZ = 250.0;
    // Rows shorter than this share their levels with the rows beside them:
    // the spectrum's window is 46 ms, so finer steps would show nothing new.
    static constexpr int SPANS_PER_SECOND = 50;

    struct Levels {
        uint8_t low = 0;
        uint8_t high = 0;
    };

    // Decodes the file and measures every row at rowRate rows a second; it
    // fails, saying why (missing, a folder, not audio...), when the file
    // cannot be read or holds no audio.
    Result<> open(const std::string& path, int rowRate);

    bool empty() const { return rows == 0; }
    int64_t rowCount() const { return rows; }
    // Zero levels past the end of the music.
    Levels at(int64_t row) const;
    // Whether the beat tracker hears a beat within the row's time (see
    // beatTracker.h): beside the grid's beats, a wrong tempo or a grid off by
    // a fraction of a beat shows at a glance.
    bool beatHeardAt(int64_t row) const;

    // The level of a root-mean-square amplitude (full scale 1.0).
    static int level(double amplitude);

private:
    std::vector<Levels> spans;
    std::vector<int64_t> beatRows;  // ascending
    int64_t rowsPerSpan = 1;
    int64_t rows = 0;
};
