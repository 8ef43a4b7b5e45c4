#pragma once

#include <array>

#include "audioFormat.h"

// The music spectrum as the scenes see it: 1,024 bins folded into eight bands,
// each smoothed against the same band two frames back. The smoothing runs over
// the frames in the order they are folded, so a caller that draws frames out of
// order (or skips some) gets other values than a run that drew them all.
class SpectrumBands {
public:
    static constexpr int SPECTRUM_SIZE = audioFormat::SPECTRUM_SIZE;
    static constexpr int BAND_COUNT = 8;

    // Folds spectrum[0..SPECTRUM_SIZE) into smoothed[0..BAND_COUNT) and keeps this
    // frame's bands for two frames later. Allocates nothing.
    void fold(const float* spectrum, float* smoothed);
    // Frames back that the smoothing reaches: a run of folds started this many
    // frames early ends in the state of one started at the first frame.
    static constexpr int HISTORY_FRAMES = 2;

    // Forgets the history: the next two frames smooth against silence.
    void reset();

private:
    // The band values of the last two frames, oldest first.
    std::array<std::array<float, BAND_COUNT>, HISTORY_FRAMES> history{};
};
