// The runner's per-frame arithmetic: spectrum bands and scene choice. The
// runner's unit is compiled in here so the test runs its own functions.
#define main runnerMain
#include "main.cpp"
#undef main

#include <gtest/gtest.h>

#include <limits>

#include "process.h"

TEST(SpectrumBands, AllOnesGivesSixteenPerBandSmoothedOverTwoFrames)
{
    fft8Vecs = {std::vector<float>(BAND_COUNT, 0.0f), std::vector<float>(BAND_COUNT, 0.0f)};
    const std::vector<float> ones(SPECTRUM_SIZE, 1.0f);
    const float expectedSmoothed[] = {3.2f, 3.2f, 16.0f, 16.0f};
    for (float expected : expectedSmoothed) {
        float smoothed[BAND_COUNT] = {};
        foldSpectrum(ones.data(), smoothed);
        for (int band = 0; band < BAND_COUNT; ++band) {
            EXPECT_FLOAT_EQ(smoothed[band], expected) << "band " << band;
            EXPECT_FLOAT_EQ(fft8Vecs.back()[band], 16.0f);
        }
        ASSERT_EQ(fft8Vecs.size(), 2u);
    }
}

TEST(SpectrumBands, EachBandSumsItsOwnBinsOverEight)
{
    fft8Vecs = {std::vector<float>(BAND_COUNT, 0.0f), std::vector<float>(BAND_COUNT, 0.0f)};
    std::vector<float> spectrum(SPECTRUM_SIZE, 0.0f);
    for (int bin = 0; bin < SPECTRUM_SIZE; ++bin)
        spectrum[bin] = static_cast<float>(bin / 128 + 1);  // band i holds 128 bins of i + 1
    float smoothed[BAND_COUNT] = {};
    foldSpectrum(spectrum.data(), smoothed);
    for (int band = 0; band < BAND_COUNT; ++band) {
        EXPECT_FLOAT_EQ(fft8Vecs.back()[band], 16.0f * (band + 1));
        EXPECT_FLOAT_EQ(smoothed[band], 0.2f * 16.0f * (band + 1));
    }
}

TEST(SceneChoice, ActiveSceneValuesPickTheNearestExistingScene)
{
    TempDir dir;
    Demo demo;
    demo.device = sync_create_device((dir.path() + "/sync").c_str());
    ASSERT_NE(demo.device, nullptr);
    demo.activeScene = sync_get_track(demo.device, "activeScene");
    demo.scenes.resize(3);  // only the count matters for the choice

    struct Case {
        float value;
        unsigned scene;
    };
    const Case cases[] = {
        {0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {1.7f, 1}, {-0.5f, 0}, {3.7f, 2}, {-1.0f, 0}, {1e9f, 2},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    auto* track = const_cast<sync_track*>(demo.activeScene);
    EXPECT_EQ(sceneIndexAt(demo, 5.0), 0u) << "a track without keys is 0";
    for (const auto& c : cases) {
        sync_key key{0, c.value, SYNC_INTERP_STEP};
        ASSERT_EQ(sync_set_key(track, &key), 0);
        EXPECT_EQ(sceneIndexAt(demo, 5.0), c.scene) << "value " << c.value;
    }
    sync_destroy_device(demo.device);
}
