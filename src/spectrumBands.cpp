#include "spectrumBands.h"

#include <algorithm>

// Each band is the sum of its 128 bins over 8 (not over 128: a band is 16
// times its bins' mean, which is the scale the shaders were tuned to). The
// smoothing is done in double precision from the float inputs and stored as a
// float; the smoothed values are not fed back.
void SpectrumBands::fold(const float* spectrum, float* smoothed)
{
    constexpr int BINS_PER_BAND = SPECTRUM_SIZE / BAND_COUNT;
    std::array<float, BAND_COUNT>& oldest = history.front();
    for (int band = 0; band < BAND_COUNT; ++band) {
        float sum = 0.0f;
        for (int bin = 0; bin < BINS_PER_BAND; ++bin)
            sum += spectrum[band * BINS_PER_BAND + bin];
        const float value = sum / 8.0f;
        smoothed[band] = static_cast<float>(0.8 * oldest[band] + 0.2 * value);
        oldest[band] = value;  // the oldest slot becomes the newest
    }
    std::rotate(history.begin(), history.begin() + 1, history.end());
}

void SpectrumBands::reset()
{
    history = {};
}
