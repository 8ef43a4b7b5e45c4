#include "spectrumAnalyser.h"

#include <algorithm>
#include <cmath>

#include "audioPlayer.h"

namespace audioPlayer {
namespace {

constexpr int CHANNELS = 2;

}  // namespace

SpectrumAnalyser::SpectrumAnalyser() : fft(kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr))
{
    for (int i = 0; i < FFT_SIZE; ++i)
        window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / FFT_SIZE));
}

void SpectrumAnalyser::analyse(const std::int16_t* stereo, std::int64_t frames, std::int64_t centreFrame, float* out)
{
    if (!fft) {
        std::fill(out, out + SPECTRUM_SIZE, 0.0f);
        return;
    }
    // A Hann window sums to FFT_SIZE / 2 and a sine splits its energy over
    // two mirrored bins, so 4 / FFT_SIZE brings a full-scale sine to 1.0.
    constexpr float scale = 4.0f / FFT_SIZE;
    const std::int64_t first = centreFrame - FFT_SIZE / 2;
    for (int i = 0; i < FFT_SIZE; ++i) {
        const std::int64_t frame = first + i;
        float mono = 0.0f;
        if (frame >= 0 && frame < frames) {
            const std::int16_t* pair = stereo + frame * CHANNELS;
            mono = (float(pair[0]) + float(pair[1])) * (0.5f / 32768.0f);
        }
        input[i] = mono * window[i];
    }
    kiss_fftr(fft.get(), input, bins);
    for (int k = 0; k < SPECTRUM_SIZE; ++k)
        out[k] = std::hypot(bins[k].r, bins[k].i) * scale;
}

}  // namespace audioPlayer
