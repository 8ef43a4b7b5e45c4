/*
 * Synthesizes drums and pitched notes one sample at a time and adds them to a stereo bus. A note
 * builds fresh oscillators, filters and noise, then steps through its frames, turning each index
 * into seconds for the envelopes and sweeps. Sources and filters carry state between calls, so
 * each must advance once per frame, in order. No state outlives a note, so overlapping notes
 * simply sum in the bus.
 */
#include "instruments.h"

#include <cmath>

#include "dsp.h"

namespace {
long framesOf(double seconds)
{
    return static_cast<long>(seconds * SAMPLE_RATE);
}

double secondsOf(long frames)
{
    // The cast must come before the division: both operands are integers, and any time below one
    // second would become 0.
    return static_cast<double>(frames) / SAMPLE_RATE;
}

// Different notes get different noise, yet every run the same.
Noise noiseFor(long start, std::uint32_t instrument)
{
    // The multiplication spreads nearby start frames across the 32-bit range, and unsigned
    // wraparound is well defined. The instrument number separates sounds that start on the same
    // frame.
    return Noise(static_cast<std::uint32_t>(start) * 2654435761u ^ instrument);
}
}

void addKick(Mix& bus, long start, float gain)
{
    Sine body;
    Noise noise = noiseFor(start, 1);
    Svf clickFilter;
    for (long i = 0; i < framesOf(0.45); ++i) {
        double t = secondsOf(i);
        // The pitch falls from 176 Hz towards 46 Hz and passes about 94 Hz after 0.03 s.
        double pitch = 46.0 + 130.0 * decay(t, 0.03);
        float tone = body.next(pitch) * decay(t, 0.2) * static_cast<float>(std::fmin(1.0, t / 0.001));
        float click = clickFilter.process(noise.next(), 3000.0, 0.7).high * decay(t, 0.004);
        // Only the body is saturated, so the click keeps its edge. Gain is applied after tanh, so
        // a quieter kick has the same tone.
        float sample = std::tanh(1.6f * tone) + 0.6f * click;
        bus.add(start + i, gain * sample, 0.0f);
    }
}

void addSnare(Mix& bus, long start, float gain)
{
    Sine low, high;
    Noise noise = noiseFor(start, 2);
    Svf bodyNoise, crackNoise;
    for (long i = 0; i < framesOf(0.4); ++i) {
        double t = secondsOf(i);
        float tone
            = low.next(185.0 + 40.0 * decay(t, 0.01)) * decay(t, 0.06) + 0.35f * high.next(330.0) * decay(t, 0.04);
        // One draw feeds both filters; calling next() for each would make the two bands unrelated
        // noises.
        float white = noise.next();
        float rattle = bodyNoise.process(white, 1800.0, 0.6).high * decay(t, 0.12);
        float crack = crackNoise.process(white, 7000.0, 0.8).high * decay(t, 0.03);
        bus.add(start + i, gain * (0.8f * tone + 0.7f * rattle + 0.6f * crack), 0.08f);
    }
}

void addHat(Mix& bus, long start, float gain, bool open)
{
    // Six square waves at inharmonic ratios give the metallic ring; noise the air.
    static constexpr double RATIOS[6] = {2.0, 3.0, 4.16, 5.43, 6.79, 8.21};
    // Open and closed hats use different numbers because the score can place both on one frame.
    Noise noise = noiseFor(start, open ? 3u : 4u);
    Svf filter, air;
    double timeConstant = open ? 0.16 : 0.022;
    for (long i = 0; i < framesOf(open ? 0.7 : 0.12); ++i) {
        double t = secondsOf(i);
        float metal = 0.0f;
        // The squares' fundamentals run from 620 to about 2545 Hz, far below the 9 kHz high-pass,
        // so mostly their upper harmonics remain.
        for (double ratio : RATIOS)
            metal += std::sin(2.0 * PI * 310.0 * ratio * t) > 0.0 ? 1.0f : -1.0f;
        float ring = filter.process(metal / 6.0f, 9000.0, 0.9).high;
        float hiss = air.process(noise.next(), 11000.0, 0.7).high;
        bus.add(start + i, gain * (0.5f * ring + hiss) * decay(t, timeConstant), 0.35f);
    }
}

void addCrash(Mix& bus, long start, float gain)
{
    // Two independent noises make the crash wide; a single one would collapse to the centre.
    Noise noiseLeft = noiseFor(start, 5), noiseRight = noiseFor(start, 6);
    Svf filterLeft, filterRight;
    for (long i = 0; i < framesOf(2.2); ++i) {
        double t = secondsOf(i);
        float envelope = gain * decay(t, 0.6) * static_cast<float>(std::fmin(1.0, t / 0.002));
        bus.addStereo(start + i, envelope * filterLeft.process(noiseLeft.next(), 4500.0, 0.7).high,
                      envelope * filterRight.process(noiseRight.next(), 4500.0, 0.7).high);
    }
}

void addRiser(Mix& bus, long start, long length, float gain)
{
    Noise noise = noiseFor(start, 7);
    Svf filter;
    for (long i = 0; i < length; ++i) {
        double progress = static_cast<double>(i) / static_cast<double>(length);
        double cutoff = 300.0 * std::pow(40.0, progress);  // 300 Hz up to 12 kHz
        float swept = filter.process(noise.next(), cutoff, 2.5).band;
        // Squaring keeps the start quiet: halfway through, the level is a quarter of the final
        // one. The sine swings the pan almost twice between -0.6 and 0.6.
        bus.add(start + i, gain * static_cast<float>(progress * progress) * swept,
                static_cast<float>(0.6 * std::sin(progress * 12.0)));
    }
}

void addBass(Mix& bus, long start, long length, int note, float gain)
{
    double frequency = midiToHz(note);
    Saw sawA(0.0), sawB(0.37);
    Sine sub;
    Svf filter;
    double seconds = secondsOf(length);
    // The extra 0.03 s matches the gate's release below; without it the note would be cut at full
    // level.
    for (long i = 0; i < length + framesOf(0.03); ++i) {
        double t = secondsOf(i);
        // The phase shift of a quarter turn starts each note at its darkest, 260 Hz, and the
        // cutoff reaches 960 Hz after about 0.7 s.
        double cutoff = 260.0 + 700.0 * (0.5 + 0.5 * std::sin(2.0 * PI * 0.7 * t - PI / 2.0));
        float reese = sawA.next(frequency * 0.995) + sawB.next(frequency * 1.005);
        float body = filter.process(0.5f * reese, cutoff, 1.3).low + 0.8f * sub.next(frequency);
        bus.add(start + i, gain * std::tanh(1.4f * body) * gate(t, 0.005, seconds, 0.03), 0.0f);
    }
}

void addPad(Mix& bus, long start, long length, const std::array<int, 3>& chord, float gain)
{
    double seconds = secondsOf(length);
    // Each chord note has its own saws and filters, and the start phases differ so the voices
    // don't begin in step.
    for (size_t v = 0; v < chord.size(); ++v) {
        double frequency = midiToHz(chord[v]);
        Saw leftSaw(0.1 * static_cast<double>(v)), rightSaw(0.5 + 0.1 * static_cast<double>(v));
        Svf leftFilter, rightFilter;
        for (long i = 0; i < length + framesOf(0.8); ++i) {
            double t = secondsOf(i);
            double cutoff = 1400.0 + 500.0 * std::sin(2.0 * PI * 0.25 * t);
            float envelope = gain * gate(t, 0.45, seconds, 0.8) / 3.0f;
            // Seven cents apart on either side: the beating makes the chord wide.
            float left = leftFilter.process(leftSaw.next(frequency * 0.996), cutoff, 0.8).low;
            float right = rightFilter.process(rightSaw.next(frequency * 1.004), cutoff, 0.8).low;
            bus.addStereo(start + i, envelope * left, envelope * right);
        }
    }
}

void addPluck(Mix& bus, long start, int note, float gain, float pan)
{
    double frequency = midiToHz(note);
    Saw saw, octave(0.25);
    Svf filter;
    for (long i = 0; i < framesOf(0.45); ++i) {
        double t = secondsOf(i);
        // The filter closes faster (0.06 s) than the level falls (0.16 s), so the brightness goes
        // first and a soft tail remains.
        double cutoff = 400.0 + 11000.0 * decay(t, 0.06);
        float tone = filter.process(saw.next(frequency) + 0.4f * octave.next(2.0 * frequency), cutoff, 1.6).low;
        // Two milliseconds of attack keep the saw's first step from clicking.
        float attack = static_cast<float>(std::fmin(1.0, t / 0.002));
        bus.add(start + i, gain * tone * attack * decay(t, 0.16), pan);
    }
}

void addLead(Mix& bus, long start, long length, int note, float gain)
{
    static constexpr double DETUNE[3] = {0.994, 1.0, 1.006};
    static constexpr float PANS[3] = {-0.6f, 0.0f, 0.6f};
    double seconds = secondsOf(length);
    for (int v = 0; v < 3; ++v) {
        Saw saw(0.3 * v);
        Svf filter;
        for (long i = 0; i < length + framesOf(0.12); ++i) {
            double t = secondsOf(i);
            // Vibrato is absent for the first 0.2 s and reaches its full 0.6% depth at about 0.53
            // s. A two-sixteenth note, held for 0.17 s, ends before it begins.
            double vibrato
                = 1.0 + 0.006 * std::fmin(1.0, std::fmax(0.0, (t - 0.2) * 3.0)) * std::sin(2.0 * PI * 5.5 * t);
            double frequency = midiToHz(note) * DETUNE[v] * vibrato;
            float tone = filter.process(saw.next(frequency), 5200.0 + 3000.0 * decay(t, 0.15), 1.2).low;
            bus.add(start + i, gain * tone * gate(t, 0.012, seconds, 0.12) / 2.0f, PANS[v]);
        }
    }
}
