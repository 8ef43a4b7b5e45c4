#pragma once

#include <cstdint>

// Where the music's beats fall on the editor's rows. The demo's clock counts
// a whole number of rows per second, so a beat is rowRate * 60 / bpm rows
// long (7.89 at 175 BPM and 23 rows a second), not the rows per beat the
// tempo was written with: beat k lies at row k * rowRate * 60 / bpm, rounded
// to the nearest row. Every beat and bar the editor shows or moves by comes
// from here. A plain value: no state, no failure, any thread.
class BeatGrid {
public:
    // bpm > 0, rowRate >= 1 and beatsPerBar >= 1; the options check them.
    BeatGrid(double beatsPerMinute, int rowRate, int beatsPerBar);

    double beatsPerMinute() const { return bpm; }
    int rowRate() const { return rate; }

    // The row of beat k (k >= 0).
    int64_t beatRow(int64_t beat) const;
    bool isBeat(int64_t row) const;
    // A beat that starts a bar: beat 0, beatsPerBar, 2 * beatsPerBar, ...
    bool isBar(int64_t row) const;
    // The first beat (bar) row after `row`, and the last one before it (0
    // when there is none before).
    int64_t nextBeat(int64_t row) const;
    int64_t previousBeat(int64_t row) const;
    int64_t nextBar(int64_t row) const;
    int64_t previousBar(int64_t row) const;

private:
    // The beat whose row is nearest below or at `row`, give or take one.
    int64_t beatNear(int64_t row) const;
    // The first beat whose row is after `row`; the last one before it, or -1.
    int64_t firstBeatAfter(int64_t row) const;
    int64_t lastBeatBefore(int64_t row) const;
    // The beat at the row, or -1 when none falls on it.
    int64_t beatAt(int64_t row) const;

    double bpm;
    int rate;
    int barBeats;
};
