#pragma once

#include <array>

#include "mix.h"

// Each function adds one note to a bus, starting at a frame, with a linear
// gain. Drums carry broadband noise on purpose: hats, snares and crashes are
// what move the upper spectrum bands up to 20 kHz.

void addKick(Mix& bus, long start, float gain);
void addSnare(Mix& bus, long start, float gain);
void addHat(Mix& bus, long start, float gain, bool open);
void addCrash(Mix& bus, long start, float gain);
// A swelling noise sweep that leads into a drop.
void addRiser(Mix& bus, long start, long length, float gain);

// Reese bass: two detuned saws and a sub sine under a slowly moving low-pass.
void addBass(Mix& bus, long start, long length, int note, float gain);
// A soft three-note chord, wide in stereo.
void addPad(Mix& bus, long start, long length, const std::array<int, 3>& chord, float gain);
// A short bright arpeggio note whose filter snaps shut.
void addPluck(Mix& bus, long start, int note, float gain, float pan);
// The singing lead: three detuned saws with a late vibrato.
void addLead(Mix& bus, long start, long length, int note, float gain);
