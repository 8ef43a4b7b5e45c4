#pragma once

// Part of the audio layer: where a music file's beats fall, and its tempo, as
// aubio's beat tracker hears them. kelvane-new writes the tempo of music it
// is given without one, and the editor marks the beats it hears beside its
// grid, so a wrong tempo or a grid off by a fraction of a beat shows at a
// glance. Any thread; nothing is kept between calls.

#include <cstdint>
#include <vector>

struct HeardBeats {
    std::vector<double> seconds;  // each beat heard, from the music's start
    // The tempo the beats keep, fitted over all of them; 0 when there is none.
    double beatsPerMinute = 0.0;
    // Whether the beats are steady enough to trust the tempo: enough of them,
    // and most a whole number of beats apart at that tempo.
    bool steady = false;
};

// The beats of interleaved stereo 16-bit music at the audio layer's rate (as
// audioPlayer::decodeFile gives it).
HeardBeats hearBeats(const std::vector<std::int16_t>& stereo);
