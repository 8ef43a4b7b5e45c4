#pragma once

// The music as a clock of rows: how a tempo and a number of rows per beat
// make the row rate every program counts in, where a beat falls on it, and
// which clocks a program accepts for a demo. The runner, the capture, the
// editor, kelvane-new and the project file's checks all count from here,
// so their rows cannot drift apart. Header-only and constexpr: no code to
// link, no state, usable from any program and any thread.

namespace rowClock {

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

// The other way, the beat, unrounded, at a row; multiplied before dividing
// too, so a row that is exactly a beat's gives that beat once floored.
constexpr double beatOfRow(double row, double beatsPerMinute, int rowRate)
{
    return row * beatsPerMinute / (rowRate * 60.0);
}

// How far the music's beat moves in one row, for a frame that only
// multiplies its row by it.
constexpr double beatsPerRow(double beatsPerMinute, int rowRate)
{
    return beatsPerMinute / 60.0 / rowRate;
}

// The clocks a program accepts for a demo. The tempo and the rows per beat
// cover any music a demo is made to, and together they stay within the row
// rate's range; a row shorter than a tenth of a millisecond is finer than any
// frame or any key's timing can use, and would only grow what is kept per row.
constexpr int LEAST_BEATS_PER_MINUTE = 1;
constexpr int MOST_BEATS_PER_MINUTE = 1000;
constexpr int MOST_ROWS_PER_BEAT = 256;
constexpr int MOST_ROW_RATE = 10000;
static_assert(rowRate(MOST_BEATS_PER_MINUTE, MOST_ROWS_PER_BEAT) <= MOST_ROW_RATE);

}  // namespace rowClock
