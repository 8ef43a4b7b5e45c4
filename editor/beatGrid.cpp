#include "beatGrid.h"

#include <algorithm>
#include <cmath>

#include "rowClock.h"

BeatGrid::BeatGrid(double beatsPerMinute, int rowRate, int beatsPerBar)
    : bpm(beatsPerMinute), rate(rowRate), barBeats(beatsPerBar)
{
}

int64_t BeatGrid::beatRow(int64_t beat) const
{
    return std::llround(rowClock::rowOfBeat(static_cast<double>(beat), bpm, rate));
}

int64_t BeatGrid::beatNear(int64_t row) const
{
    return static_cast<int64_t>(std::floor(rowClock::beatOfRow(static_cast<double>(row), bpm, rate)));
}

int64_t BeatGrid::beatAt(int64_t row) const
{
    // Rounding moves a beat by at most half a row, so the beat on this row,
    // if any, is within one of the estimate. With more than one beat per
    // row, the first one counts.
    for (int64_t beat = beatNear(row) - 2; beat <= beatNear(row) + 2; ++beat) {
        if (beat >= 0 && beatRow(beat) == row)
            return beat;
    }
    return -1;
}

bool BeatGrid::isBeat(int64_t row) const
{
    return beatAt(row) >= 0;
}

bool BeatGrid::isBar(int64_t row) const
{
    // With several beats on one row, the row starts a bar if any of them does.
    for (int64_t beat = beatAt(row); beat >= 0 && beatRow(beat) == row; ++beat) {
        if (beat % barBeats == 0)
            return true;
    }
    return false;
}

int64_t BeatGrid::firstBeatAfter(int64_t row) const
{
    int64_t beat = std::max<int64_t>(0, beatNear(row) - 2);
    while (beatRow(beat) <= row)
        ++beat;
    return beat;
}

int64_t BeatGrid::lastBeatBefore(int64_t row) const
{
    int64_t beat = beatNear(row) + 2;
    while (beat >= 0 && beatRow(beat) >= row)
        --beat;
    return beat;
}

// Beat rows only grow with the beat, so the first bar after a row is the
// first beat after it rounded up to a bar, and likewise before it.
int64_t BeatGrid::nextBeat(int64_t row) const
{
    return beatRow(firstBeatAfter(row));
}

int64_t BeatGrid::previousBeat(int64_t row) const
{
    return beatRow(std::max<int64_t>(0, lastBeatBefore(row)));
}

int64_t BeatGrid::nextBar(int64_t row) const
{
    int64_t beat = firstBeatAfter(row);
    return beatRow((beat + barBeats - 1) / barBeats * barBeats);
}

int64_t BeatGrid::previousBar(int64_t row) const
{
    int64_t beat = std::max<int64_t>(0, lastBeatBefore(row));
    return beatRow(beat / barBeats * barBeats);
}
