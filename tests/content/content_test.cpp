/*
 * Renders the demo's scenes off screen and judges the float pixels by statistics instead of
 * comparing them with stored pictures. Each test draws through an OffscreenDemo, which needs the
 * context of a GlWindow made before it, and reduces the pixels to PictureStats or to a mean
 * difference between two pictures. The SceneContent tests run once per scene, while the
 * PostContent test compares the post pass across scene indices. A scene pass has to come before
 * the post pass, which reads its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "offscreenDemo.h"
#include "programs.h"

namespace {
constexpr int WIDTH = 160;
constexpr int HEIGHT = 90;

struct PictureStats {
    float mean;
    float spread;  // standard deviation of the luminance
    float brightest;
    bool finite;
};

// Takes the spread from the mean of the squares minus the square of the mean: luminances 0 and 1
// give 0.5 - 0.25 = 0.25, so a spread of 0.5. The picture must not be empty, as both averages
// divide by its size.
PictureStats statsOf(const std::vector<Rgba>& pixels)
{
    double sum = 0.0, squares = 0.0;
    float brightest = 0.0f;
    bool finite = true;
    for (const Rgba& p : pixels) {
        finite = finite && std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b);
        float y = luminance(p);
        sum += y;
        squares += static_cast<double>(y) * y;
        // Tracks single channels, not luminance: a pure blue of 2.0 counts as 2.0 here although
        // its luminance is only about 0.14.
        brightest = std::max({brightest, p.r, p.g, p.b});
    }
    double mean = sum / static_cast<double>(pixels.size());
    // Rounding can push the variance of a uniform picture slightly below zero, and the square root
    // would then be NaN.
    double variance = std::max(0.0, squares / static_cast<double>(pixels.size()) - mean * mean);
    return {static_cast<float>(mean), static_cast<float>(std::sqrt(variance)), brightest, finite};
}

// Averages the absolute difference over the three colour channels and ignores alpha. With two
// pixels, of which one differs by 0.3 in red alone, the result is 0.3 / 6 = 0.05. Both pictures
// must have the same size, since the indices come from the first.
float meanDifference(const std::vector<Rgba>& a, const std::vector<Rgba>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(a[i].r - b[i].r) + std::fabs(a[i].g - b[i].g) + std::fabs(a[i].b - b[i].b);
    return static_cast<float>(sum / (3.0 * static_cast<double>(a.size())));
}

// Only index selects what is drawn; fragment just labels the test and its messages, so the pairs
// must follow the composer's scene order.
struct SceneFile {
    const char* fragment;
    unsigned index;
};

// GoogleTest finds this by argument type and prints the file name instead of the raw bytes of the
// struct.
void PrintTo(const SceneFile& scene, std::ostream* out)
{
    *out << scene.fragment;
}

// Test names may hold only letters, digits and underscores, so the extension is cut off:
// "barfft_frag.glsl" becomes "barfft_frag".
std::string nameOf(const testing::TestParamInfo<SceneFile>& info)
{
    std::string name = info.param.fragment;
    return name.substr(0, name.find('.'));
}

// One input the runner drives, and how a frame looks with it moved.
struct Driver {
    const char* name;
    std::function<void(SceneUniforms&, const OffscreenDemo&)> move;
};

// Most entries add to the typical value, so uPlasma goes from 0.4 to 1.0. The uFFT entry instead
// sets the bands to one level, 0.4, above each typical band.
const Driver DRIVERS[] = {
    {"uTime", [](SceneUniforms& in, const OffscreenDemo&) { in.time += 1.5f; }},
    {"uPlasma", [](SceneUniforms& in, const OffscreenDemo& demo) { demo.shared(in, "uPlasma") += 0.6f; }},
    {"uVertical", [](SceneUniforms& in, const OffscreenDemo& demo) { demo.shared(in, "uVertical") += 0.5f; }},
    {"uDistance", [](SceneUniforms& in, const OffscreenDemo& demo) { demo.shared(in, "uDistance") += 2.0f; }},
    {"uZoom", [](SceneUniforms& in, const OffscreenDemo& demo) { demo.shared(in, "uZoom") += 0.8f; }},
    {"uFFT",
     [](SceneUniforms& in, const OffscreenDemo&) { std::fill(std::begin(in.bands), std::end(in.bands), 0.4f); }},
};

class SceneContent : public testing::TestWithParam<SceneFile> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.ok());
        frame = std::make_unique<OffscreenDemo>(KELVANE_SOURCE_RES_ROOT, WIDTH, HEIGHT);
        ASSERT_TRUE(frame->ok()) << "a shipped program did not build";
    }

    std::vector<Rgba> sceneAfter(const SceneUniforms& uniforms)
    {
        frame->drawScene(GetParam().index, uniforms);
        return frame->scenePixels();
    }

    // Declared before frame so that the context is destroyed after the GL objects that need it.
    // Its 16 by 16 size does not limit the pictures, which go to targets of WIDTH by HEIGHT.
    GlWindow window{16, 16};
    std::unique_ptr<OffscreenDemo> frame;
};
}

TEST_P(SceneContent, DrawsADetailedPictureWithHighlightsAboveWhite)
{
    PictureStats stats = statsOf(sceneAfter(frame->typicalUniforms()));
    EXPECT_TRUE(stats.finite);
    EXPECT_GT(stats.mean, 0.05f) << "too dark";
    EXPECT_GT(stats.spread, 0.05f) << "nearly uniform";
    EXPECT_GT(stats.brightest, 1.0f) << "no HDR highlight for the post pass to bloom";
}

TEST_P(SceneContent, StillDrawsWithEveryInputAtZero)
{
    // A track without keys reads 0 and the spectrum is silent before the music plays.
    SceneUniforms silent;
    // The resolution describes the target rather than a track or the music, so it keeps its real
    // value.
    silent.resolution[0] = WIDTH;
    silent.resolution[1] = HEIGHT;
    PictureStats stats = statsOf(sceneAfter(silent));
    EXPECT_TRUE(stats.finite);
    EXPECT_GT(stats.mean, 0.02f);
    EXPECT_GT(stats.spread, 0.02f);
}

TEST_P(SceneContent, FollowsEveryInputTheRunnerDrives)
{
    const SceneUniforms base = frame->typicalUniforms();
    const std::vector<Rgba> before = sceneAfter(base);
    for (const Driver& driver : DRIVERS) {
        // Starts again from base each time, so a difference can be put down to this one input. The
        // threshold of 0.004 is about one step of an 8-bit channel (1/255).
        SceneUniforms moved = base;
        driver.move(moved, *frame);
        EXPECT_GT(meanDifference(before, sceneAfter(moved)), 0.004f)
            << GetParam().fragment << " ignores " << driver.name;
    }
}

TEST_P(SceneContent, PostPassToneMapsIntoTheDisplayRange)
{
    frame->drawScene(GetParam().index, frame->typicalUniforms());
    frame->drawPost(GetParam().index);
    const std::vector<Rgba> shown = frame->postPixels();
    PictureStats stats = statsOf(shown);
    EXPECT_TRUE(stats.finite);
    EXPECT_GT(stats.mean, 0.05f);
    EXPECT_GT(stats.spread, 0.03f);
    const float dither = 1.0f / 255.0f;
    for (const Rgba& p : shown) {
        // Dithering may carry a value up to one 8-bit step past either end, so about -0.0039 to
        // 1.0039 is accepted. A fatal assertion stops at the first bad pixel instead of reporting
        // up to 14400 of them.
        ASSERT_GE(std::min({p.r, p.g, p.b}), -dither);
        ASSERT_LE(std::max({p.r, p.g, p.b}), 1.0f + dither);
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, SceneContent,
                         testing::Values(SceneFile{"plasma3d_frag.glsl", 0}, SceneFile{"aaltojavittu.glsl", 1},
                                         SceneFile{"barfft_frag.glsl", 2}),
                         nameOf);

TEST(PostContent, EachSceneIndexHasItsOwnLook)
{
    GlWindow window{16, 16};
    ASSERT_TRUE(window.ok());
    OffscreenDemo frame(KELVANE_SOURCE_RES_ROOT, WIDTH, HEIGHT);
    ASSERT_TRUE(frame.ok());
    // The scene is drawn once and shared by the three post passes, so differences between the
    // looks come from the post index alone.
    frame.drawScene(0, frame.typicalUniforms());
    std::vector<std::vector<Rgba>> looks;
    for (unsigned index : {0u, 1u, 2u}) {
        frame.drawPost(index);
        looks.push_back(frame.postPixels());
    }
    EXPECT_GT(meanDifference(looks[0], looks[1]), 0.005f);
    EXPECT_GT(meanDifference(looks[1], looks[2]), 0.005f);
    // The third pair is needed: 0 differing from 1, and 1 from 2, would still let 0 and 2 look the
    // same.
    EXPECT_GT(meanDifference(looks[0], looks[2]), 0.005f);
}
