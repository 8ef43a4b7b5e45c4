/*
 * Arranges the whole piece by turning bars and sixteenths into frame positions and calling the
 * instruments there. Section functions layer one-bar patterns over half-open ranges of bars, and
 * the patterns pick their chords from the absolute bar number. Since each section starts on a
 * multiple of eight bars, the four-chord cycle and the eight-bar tune line up with it. Kicks also
 * write a gain curve that later lowers the music bus. Notes only add and the curve only takes
 * minimums, so the order of the sections doesn't matter beyond float rounding.
 */
#include "score.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dsp.h"
#include "instruments.h"
#include "song.h"

using namespace song;

namespace {
constexpr int SIXTEENTHS_PER_BAR = 16;
// 44,100 × 60 / 175 / 4 is exactly 3780: every note starts on a whole frame.
constexpr long FRAMES_PER_SIXTEENTH = 3780;
// Stops the build if the tempo no longer fits the grid: 174 BPM, for example, would need about
// 3801.7 frames per sixteenth.
static_assert(FRAMES_PER_SIXTEENTH * 4 * BEATS_PER_MINUTE == SAMPLE_RATE * 60.0);

// The sixteenth may exceed one bar, which lets rolls and the tune count on from their first bar:
// at(1, 20) is the same frame as at(2, 4).
long at(int barIndex, double sixteenth)
{
    return std::lround((barIndex * SIXTEENTHS_PER_BAR + sixteenth) * FRAMES_PER_SIXTEENTH);
}

long sixteenths(double count)
{
    return std::lround(count * FRAMES_PER_SIXTEENTH);
}

// D minor: Dm, Bb, F, C, two bars each.
struct Chord {
    int bass;
    std::array<int, 3> pad;
};
// The pad chords are inverted so that each voice moves by at most two semitones to the next chord,
// including the return to the first.
constexpr std::array<Chord, 4> PROGRESSION{{
    {38, {62, 65, 69}},
    {34, {62, 65, 70}},
    {41, {60, 65, 69}},
    {36, {60, 64, 67}},
}};

const Chord& chordOf(int barIndex)
{
    // Bar 5 gives 5 / 2 = 2, the third chord; bar 8 wraps to the first.
    return PROGRESSION[static_cast<size_t>((barIndex / 2) % 4)];
}

// The tune: eight bars over one turn of the progression, in sixteenths.
struct Note {
    int start, length, pitch;
};
// Each note starts where the previous one ends, and the last ends at 128, exactly eight bars. The
// array size must match the list, or zero-filled notes would be added.
constexpr std::array<Note, 27> MELODY{{
    {0, 6, 74},   {6, 2, 72},   {8, 4, 69},   {12, 4, 72},   {16, 10, 74}, {26, 2, 76},  {28, 4, 77},
    {32, 6, 74},  {38, 2, 72},  {40, 4, 70},  {44, 4, 69},   {48, 12, 70}, {60, 4, 65},  {64, 6, 69},
    {70, 2, 70},  {72, 4, 72},  {76, 4, 77},  {80, 8, 77},   {88, 4, 76},  {92, 4, 72},  {96, 6, 76},
    {102, 2, 74}, {104, 4, 72}, {108, 4, 67}, {112, 12, 69}, {124, 2, 72}, {126, 2, 74},
}};

void kick(Buses& buses, long frame, float gain)
{
    addKick(buses.drums, frame, gain);
    // Sidechain: the music dips under each kick and swells back, the pump of the genre.
    for (long i = 0; i < sixteenths(4) && frame + i < static_cast<long>(buses.duck.size()); ++i) {
        // At gain 1 the music drops to 0.35 and is back at about 0.76 after 0.09 s. A gain above
        // about 1.54 would make the factor negative and flip the music's polarity.
        float dip = 1.0f - 0.65f * gain * decay(static_cast<double>(i) / SAMPLE_RATE, 0.09);
        float& duck = buses.duck[static_cast<size_t>(frame + i)];
        // Where dips overlap, as with kicks two sixteenths apart, the deeper one wins; multiplying
        // them would push the music ever lower.
        duck = std::min(duck, dip);
    }
}

// Two-step breakbeat: kick on 1 and the and of 3, snare on 2 and 4, running hats.
void breakbeat(Buses& buses, int barIndex, float gain)
{
    // Kicks go through kick() rather than addKick() so that they duck the music too.
    kick(buses, at(barIndex, 0), gain);
    kick(buses, at(barIndex, 10), gain);
    if (barIndex % 4 == 3)
        kick(buses, at(barIndex, 6), 0.7f * gain);
    addSnare(buses.drums, at(barIndex, 4), 0.8f * gain);
    addSnare(buses.drums, at(barIndex, 12), 0.8f * gain);
    // Quiet extra snares in odd bars vary the pattern and lead into the next bar.
    if (barIndex % 2 == 1) {
        addSnare(buses.drums, at(barIndex, 7), 0.22f * gain);
        addSnare(buses.drums, at(barIndex, 15), 0.3f * gain);
    }
    for (int s = 0; s < SIXTEENTHS_PER_BAR; ++s)
        addHat(buses.drums, at(barIndex, s), (s % 2 ? 0.18f : 0.32f) * gain, false);
    if (barIndex % 2 == 0)
        addHat(buses.drums, at(barIndex, 14), 0.22f * gain, true);
}

void eighthHats(Buses& buses, int barIndex, float gain)
{
    for (int s = 0; s < SIXTEENTHS_PER_BAR; s += 2)
        addHat(buses.drums, at(barIndex, s), (s % 4 ? 0.6f : 1.0f) * gain, false);
}

// A roll that doubles its speed halfway and swells into the next section.
void snareRoll(Buses& buses, int firstBar, int bars)
{
    // Two bars make 32 steps: the first 16 sound only on even ones, the rest on all, while the
    // gain climbs from 0.15 to about 0.68.
    int total = bars * SIXTEENTHS_PER_BAR;
    for (int s = 0; s < total; ++s) {
        float progress = static_cast<float>(s) / static_cast<float>(total);
        if (s < total / 2 && s % 2)
            continue;
        addSnare(buses.drums, at(firstBar, s), 0.15f + 0.55f * progress);
    }
}

void padBar(Buses& buses, int barIndex, float gain)
{
    // One pad spans both bars of its chord, so odd bars add nothing. A range starting on an odd
    // bar would have no pad in its first bar.
    if (barIndex % 2 == 0)
        addPad(buses.music, at(barIndex, 0), sixteenths(2 * SIXTEENTHS_PER_BAR), chordOf(barIndex).pad, gain);
}

// Chord tones climbing over two octaves, panned from side to side.
void arpBar(Buses& buses, int barIndex, float gain)
{
    static constexpr int ORDER[8] = {0, 1, 2, 1, 0, 2, 1, 2};
    const Chord& chord = chordOf(barIndex);
    for (int s = 0; s < SIXTEENTHS_PER_BAR; ++s) {
        // The second and fourth beats play an octave higher: step 4 in bar 0 is 62 + 12 = 74.
        int note = chord.pad[static_cast<size_t>(ORDER[s % 8])] + (s / 4 % 2 ? 12 : 0);
        addPluck(buses.music, at(barIndex, s), note, gain, s % 2 ? 0.5f : -0.5f);
    }
}

void bassBar(Buses& buses, int barIndex, float gain)
{
    int root = chordOf(barIndex).bass;
    // The second note of an even bar starts on step 10, together with the breakbeat's kick. Odd
    // bars end on the octave and the fifth to lead onwards.
    if (barIndex % 2 == 0) {
        addBass(buses.music, at(barIndex, 0), sixteenths(10), root, gain);
        addBass(buses.music, at(barIndex, 10), sixteenths(6), root, gain);
    } else {
        addBass(buses.music, at(barIndex, 0), sixteenths(12), root, gain);
        addBass(buses.music, at(barIndex, 12), sixteenths(2), root + 12, gain);
        addBass(buses.music, at(barIndex, 14), sixteenths(2), root + 7, gain);
    }
}

void subBar(Buses& buses, int barIndex, float gain)
{
    // Stopping one sixteenth short leaves room for the release before the next root starts.
    if (barIndex % 2 == 0)
        addBass(buses.music, at(barIndex, 0), sixteenths(2 * SIXTEENTHS_PER_BAR - 1), chordOf(barIndex).bass, gain);
}

void melody(Buses& buses, int firstBar, int transpose, float gain)
{
    for (const Note& note : MELODY)
        addLead(buses.lead, at(firstBar, note.start), sixteenths(note.length), note.pitch + transpose, gain);
}

void intro(Buses& buses)
{
    for (int b = INTRO; b < BUILD; ++b) {
        // The fade reaches its cap at the tenth bar; bar 8 counted from zero is still at 0.99.
        float fadeIn = std::min(1.0f, 0.35f + 0.08f * static_cast<float>(b - INTRO));
        padBar(buses, b, 0.55f * fadeIn);
        if (b >= INTRO + 4)
            arpBar(buses, b, 0.1f + 0.01f * static_cast<float>(b - INTRO));
        if (b >= INTRO + 8)
            eighthHats(buses, b, 0.25f);
        if (b >= INTRO + 12)
            kick(buses, at(b, 0), 0.6f);
    }
}

void build(Buses& buses)
{
    for (int b = BUILD; b < DROP; ++b) {
        padBar(buses, b, 0.55f);
        arpBar(buses, b, 0.22f);
        eighthHats(buses, b, 0.3f);
        kick(buses, at(b, 0), 0.85f);
        // The snare leaves the last two bars to the roll.
        if (b < DROP - 2)
            addSnare(buses.drums, at(b, 8), 0.6f);
        subBar(buses, b, 0.35f);
    }
    snareRoll(buses, DROP - 2, 2);
    addRiser(buses.drums, at(DROP - 4, 0), at(DROP, 0) - at(DROP - 4, 0), 0.6f);
}

void drop(Buses& buses, int first, int last, int transposeLastMelody)
{
    for (int b = first; b < last; ++b) {
        breakbeat(buses, b, 1.0f);
        bassBar(buses, b, 0.5f);
        padBar(buses, b, 0.3f);
        arpBar(buses, b, 0.16f);
        // The drops start on multiples of eight, so a crash marks the start of each eight-bar
        // phrase.
        if (b % 8 == 0)
            addCrash(buses.drums, at(b, 0), 0.5f);
    }
    // The first eight bars have no tune. The last pass alone takes the transposition, which puts
    // bar 88 of the second drop an octave up.
    for (int b = first + 8; b < last; b += 8)
        melody(buses, b, b + 8 >= last ? transposeLastMelody : 0, 0.28f);
}

void breakdown(Buses& buses)
{
    for (int b = BREAKDOWN; b < RISE; ++b) {
        padBar(buses, b, 0.7f);
        subBar(buses, b, 0.3f);
        if (b >= BREAKDOWN + 8) {
            eighthHats(buses, b, 0.18f);
            arpBar(buses, b, 0.12f);
        }
    }
    // Two passes of the eight-bar tune fill the sixteen bars.
    melody(buses, BREAKDOWN, 0, 0.3f);
    melody(buses, BREAKDOWN + 8, 0, 0.3f);
}

void rise(Buses& buses)
{
    for (int b = RISE; b < SECOND_DROP; ++b) {
        padBar(buses, b, 0.6f);
        arpBar(buses, b, 0.2f);
        subBar(buses, b, 0.35f);
        // Kicks fall on each beat for four bars, then twice per beat while the snare roll builds.
        int kickStep = b < RISE + 4 ? 4 : 2;
        for (int s = 0; s < SIXTEENTHS_PER_BAR; s += kickStep)
            kick(buses, at(b, s), 0.8f);
        eighthHats(buses, b, 0.3f);
    }
    snareRoll(buses, SECOND_DROP - 4, 4);
    addRiser(buses.drums, at(SECOND_DROP - 4, 0), at(SECOND_DROP, 0) - at(SECOND_DROP - 4, 0), 0.7f);
}

void outro(Buses& buses)
{
    addCrash(buses.drums, at(OUTRO, 0), 0.5f);
    for (int b = OUTRO; b < END; ++b) {
        // The fade goes from 1 to 1/16 in the last bar, so no bar is fully silent.
        float fadeOut = 1.0f - static_cast<float>(b - OUTRO) / static_cast<float>(END - OUTRO);
        if (b < OUTRO + 8) {
            breakbeat(buses, b, fadeOut);
            bassBar(buses, b, 0.5f * fadeOut);
        } else if (b < OUTRO + 12) {
            eighthHats(buses, b, 0.3f * fadeOut);
        }
        // The last two bars belong to the held chord below. It names the first chord directly,
        // because chordOf would give the fourth one there.
        if (b < END - 2)
            padBar(buses, b, 0.6f * fadeOut + 0.1f);
        arpBar(buses, b, 0.15f * fadeOut);
    }
    // The last chord rings on into the tail.
    addPad(buses.music, at(END - 2, 0), sixteenths(2.5 * SIXTEENTHS_PER_BAR), PROGRESSION[0].pad, 0.35f);
}
}

// A duck value of 1 means no dip, and kick() only lowers it. It needs one entry per frame of the
// music bus.
Buses::Buses(long frames) : drums(frames), music(frames), lead(frames), duck(static_cast<size_t>(frames), 1.0f) {}

long songFrames()
{
    // One bar beyond the end leaves room for releases: 113 bars are 6,834,240 frames, about 155 s.
    return at(END + 1, 0);
}

void composeSong(Buses& buses)
{
    intro(buses);
    build(buses);
    drop(buses, DROP, BREAKDOWN, 0);
    // The drop stops before this bar, so its closing crash is added here.
    addCrash(buses.drums, at(BREAKDOWN, 0), 0.6f);
    breakdown(buses);
    rise(buses);
    drop(buses, SECOND_DROP, OUTRO, 12);
    outro(buses);
}
