#pragma once

// The one sound format of every program here: what the audio layer decodes
// to and plays, what the editor measures, what the capture writes and what
// the music generator renders. Header-only and constexpr, so each takes it
// without linking the audio layer.
namespace audioFormat {

constexpr int SAMPLE_RATE = 44100;  // frames a second
constexpr int CHANNELS = 2;  // interleaved left, right
constexpr int BYTES_PER_SAMPLE = 2;  // signed 16-bit
constexpr int BYTES_PER_FRAME = CHANNELS * BYTES_PER_SAMPLE;

// The spectrum the scenes see: the lower half of a 2,048-sample FFT.
constexpr int FFT_SIZE = 2048;
constexpr int SPECTRUM_SIZE = FFT_SIZE / 2;

}
