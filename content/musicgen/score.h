#pragma once

#include "mix.h"

// The buses the score writes into: the master ducks `music` under every kick.
struct Buses {
    explicit Buses(long frames);
    Mix drums;
    Mix music;
    Mix lead;  // gets its own echo before it joins `music`
    std::vector<float> duck;
};

// Frames of the whole piece, the release tail included.
long songFrames();

// Writes every note of the piece into the buses.
void composeSong(Buses& buses);
