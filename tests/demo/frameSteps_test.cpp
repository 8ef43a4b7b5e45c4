// The per-frame arithmetic of the frame composition the runner and the
// capture program share: spectrum bands and scene choice.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "frameComposer.h"
#include "spectrumBands.h"

namespace {
constexpr int BANDS = SpectrumBands::BAND_COUNT;
}

// With 128 bins of 1, a band sums to 128 / 8 = 16. The output is 0.2 of this frame plus 0.8 of the
// frame two back, so the first two calls, with nothing to look back on, give 3.2, and from the
// third on 3.2 + 12.8 = 16.
TEST(SpectrumBands, AllOnesGivesSixteenPerBandSmoothedOverTwoFrames)
{
    SpectrumBands bands;
    const std::vector<float> ones(SpectrumBands::SPECTRUM_SIZE, 1.0f);
    const float expectedSmoothed[] = {3.2f, 3.2f, 16.0f, 16.0f};
    for (float expected : expectedSmoothed) {
        float smoothed[BANDS] = {};
        bands.fold(ones.data(), smoothed);
        for (int band = 0; band < BANDS; ++band)
            EXPECT_FLOAT_EQ(smoothed[band], expected) << "band " << band;
    }
}

TEST(SpectrumBands, EachBandSumsItsOwnBinsOverEightAndMixesTwoFramesBack)
{
    SpectrumBands bands;
    std::vector<float> spectrum(SpectrumBands::SPECTRUM_SIZE, 0.0f);
    for (int bin = 0; bin < SpectrumBands::SPECTRUM_SIZE; ++bin)
        spectrum[bin] = static_cast<float>(bin / 128 + 1);  // band i holds 128 bins of i + 1
    const std::vector<float> silence(SpectrumBands::SPECTRUM_SIZE, 0.0f);
    float smoothed[BANDS] = {};
    bands.fold(spectrum.data(), smoothed);
    for (int band = 0; band < BANDS; ++band)
        EXPECT_FLOAT_EQ(smoothed[band], 0.2f * 16.0f * (band + 1));
    bands.fold(silence.data(), smoothed);  // one frame back does not count
    for (int band = 0; band < BANDS; ++band)
        EXPECT_FLOAT_EQ(smoothed[band], 0.0f);
    bands.fold(silence.data(), smoothed);  // two frames back does
    for (int band = 0; band < BANDS; ++band)
        EXPECT_FLOAT_EQ(smoothed[band], 0.8f * 16.0f * (band + 1));

    // The second silent fold would look back to this loud frame and give 0.8 * 16 * (band + 1), as
    // above, if reset() kept the history. The first silent fold would be zero either way, so only
    // the second is checked.
    bands.fold(spectrum.data(), smoothed);
    bands.reset();
    bands.fold(silence.data(), smoothed);
    bands.fold(silence.data(), smoothed);
    for (int band = 0; band < BANDS; ++band)
        EXPECT_FLOAT_EQ(smoothed[band], 0.0f) << "reset forgets the history";
}

TEST(SceneChoice, SceneTrackValuesPickTheNearestExistingScene)
{
    // Among three scenes, as the shipped demo has.
    struct Case {
        double value;
        unsigned scene;
    };
    // Fractions drop down (1.7 gives 1), except that 1.9999999999, which is 2 once held as a
    // float, counts as 2. Values outside the range clamp to the first or last scene, and NaN gives
    // scene 0.
    const Case cases[] = {
        {0.0, 0}, {1.0, 1},  {2.0, 2}, {1.7, 1},          {-0.5, 0},
        {3.7, 2}, {-1.0, 0}, {1e9, 2}, {1.9999999999, 2}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameComposer::sceneFor(c.value, 3), c.scene) << "value " << c.value;
    EXPECT_EQ(FrameComposer::sceneFor(5.0, 1), 0u) << "one scene is every value's";
}
