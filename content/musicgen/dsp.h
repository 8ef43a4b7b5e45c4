#pragma once

#include <cstdint>

#include "audioFormat.h"

// Sound sources, a filter and envelope shapes shared by every instrument.

constexpr int SAMPLE_RATE = audioFormat::SAMPLE_RATE;
constexpr double PI = 3.14159265358979323846;

// A fixed-seed generator, so every run of the generator writes the same file.
class Noise {
public:
    explicit Noise(std::uint32_t seed);
    float next();  // uniform in [-1, 1)

private:
    std::uint32_t state;
};

// A band-limited sawtooth (polyBLEP): high notes keep their bright top end
// without folding back into audible aliasing.
class Saw {
public:
    explicit Saw(double startPhase = 0.0);
    float next(double frequency);

private:
    double phase;
};

// A sine oscillator that integrates its frequency, so pitch sweeps stay smooth.
class Sine {
public:
    float next(double frequency);

private:
    double phase = 0.0;
};

// Zero-delay-feedback state-variable filter: stays stable while the cutoff
// sweeps close to the Nyquist frequency.
class Svf {
public:
    struct Output {
        float low, band, high;
    };
    Output process(float input, double cutoff, double resonance);

private:
    float state1 = 0.0f;
    float state2 = 0.0f;
};

double midiToHz(double note);

// exp(-seconds / timeConstant): the shape of every percussive decay.
float decay(double seconds, double timeConstant);

// Linear attack, flat sustain, linear release after `length` seconds.
float gate(double seconds, double attack, double length, double release);
