#pragma once

#include <cstdint>
#include <memory>

#include "audioFormat.h"

#include <kissfft/kiss_fftr.h>

// Part of the audio layer: the analysis behind the live spectrum, on any
// decoded samples, so a program reading the music offline sees the same
// bands the runner sees while it plays.
namespace audioPlayer {

// SPECTRUM_SIZE magnitudes of a 2,048-sample FFT (Hann window, the stereo
// channels mixed to mono) of the audio centred on one frame, bin k at
// k × 44,100 / 2,048 Hz. The scale is 4 / 2,048, so a full-scale sine at a
// bin's centre frequency peaks at 1.0. One instance per thread: it keeps its
// working buffers between calls.
class SpectrumAnalyser {
public:
    SpectrumAnalyser();

    SpectrumAnalyser(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

    // False when the FFT could not be set up; analyse then writes zeros.
    bool valid() const { return fft != nullptr; }

    // Fills out[0..SPECTRUM_SIZE) from interleaved stereo samples holding
    // `frames` frames; frames outside them count as silence. Allocates nothing.
    void analyse(const std::int16_t* stereo, std::int64_t frames, std::int64_t centreFrame, float* out);

private:
    static constexpr int FFT_SIZE = audioFormat::FFT_SIZE;

    struct ConfigDeleter {
        void operator()(kiss_fftr_cfg config) const { kiss_fftr_free(config); }
    };

    std::unique_ptr<kiss_fftr_state, ConfigDeleter> fft;
    float window[FFT_SIZE]{};
    float input[FFT_SIZE]{};
    kiss_fft_cpx bins[FFT_SIZE / 2 + 1]{};
};

}  // namespace audioPlayer
