/*
 * Generates and shapes sound one sample at a time. Oscillators, noise and the filter carry state
 * between calls, so each voice needs its own instance, called once per sample in order. The pitch
 * and envelope helpers keep no state and depend only on their arguments.
 */
#include "dsp.h"

#include <algorithm>
#include <cmath>

// Zero is a fixed point of the xorshift in next(), so a zero seed would repeat one value forever.
Noise::Noise(std::uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}

float Noise::next()
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

namespace {
// Smooths the saw's jump over one sample on either side of the wrap.
double polyBlep(double phase, double step)
{
    if (phase < step) {
        double t = phase / step;
        return t + t - t * t - 1.0;
    }
    if (phase > 1.0 - step) {
        double t = (phase - 1.0) / step;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}
}

Saw::Saw(double startPhase) : phase(startPhase) {}

float Saw::next(double frequency)
{
    double step = frequency / SAMPLE_RATE;
    // At phase 0 the correction is -1, turning the raw -1 into 0, the midpoint of the jump.
    double value = 2.0 * phase - 1.0 - polyBlep(phase, step);
    phase += step;
    phase -= std::floor(phase);
    return static_cast<float>(value);
}

float Sine::next(double frequency)
{
    double value = std::sin(2.0 * PI * phase);
    phase += frequency / SAMPLE_RATE;
    phase -= std::floor(phase);
    return static_cast<float>(value);
}

Svf::Output Svf::process(float input, double cutoff, double resonance)
{
    // The tangent below blows up at half the sample rate, so the cutoff stops short of it.
    double clamped = std::clamp(cutoff, 20.0, 0.45 * SAMPLE_RATE);
    double g = std::tan(PI * clamped / SAMPLE_RATE);
    double k = 1.0 / resonance;
    double a1 = 1.0 / (1.0 + g * (g + k));
    double a2 = g * a1;
    double a3 = g * a2;
    double v3 = input - state2;
    double v1 = a1 * state1 + a2 * v3;
    double v2 = state2 + a2 * state1 + a3 * v3;
    state1 = static_cast<float>(2.0 * v1 - state1);
    state2 = static_cast<float>(2.0 * v2 - state2);
    return {static_cast<float>(v2), static_cast<float>(v1), static_cast<float>(input - k * v1 - v2)};
}

double midiToHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

float decay(double seconds, double timeConstant)
{
    return static_cast<float>(std::exp(-seconds / timeConstant));
}

float gate(double seconds, double attack, double length, double release)
{
    if (seconds < attack)
        return static_cast<float>(seconds / attack);
    if (seconds < length)
        return 1.0f;
    // Length counts from the note's start, attack included: with length 0.5 and release 0.1, 0.55
    // s gives 0.5.
    return static_cast<float>(std::max(0.0, 1.0 - (seconds - length) / release));
}
