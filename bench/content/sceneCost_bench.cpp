// What one frame of each scene, and the post pass, costs at the demo's
// 1920x1080 on this machine's renderer. Needs a display: run it through
// tools/with-display.

#include <benchmark/benchmark.h>

#include "demoFrame.h"

namespace {
constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
const char* const SCENE_FILES[] = {"plasma3d_frag.glsl", "aaltojavittu.glsl", "barfft_frag.glsl"};

// glFinish makes each iteration wait for the pixels, not just the queued commands.
void scenePass(benchmark::State& state)
{
    GlWindow window(16, 16);
    DemoFrame frame(WIDTH, HEIGHT);
    auto scene = DemoFrame::loadScene(SCENE_FILES[state.range(0)]);
    if (!window.ok() || !frame.ok() || !scene) {
        state.SkipWithError("a program did not build");
        return;
    }
    SceneInputs inputs;
    for (auto _ : state) {
        frame.drawScene(*scene, inputs);
        glFinish();
        inputs.time += 1.0f / 60.0f;
    }
    state.SetLabel(SCENE_FILES[state.range(0)]);
}

void postPass(benchmark::State& state)
{
    GlWindow window(16, 16);
    DemoFrame frame(WIDTH, HEIGHT);
    auto scene = DemoFrame::loadScene(SCENE_FILES[state.range(0)]);
    if (!window.ok() || !frame.ok() || !scene) {
        state.SkipWithError("a program did not build");
        return;
    }
    frame.drawScene(*scene, SceneInputs{});
    for (auto _ : state) {
        frame.drawPost(static_cast<float>(state.range(0)));
        glFinish();
    }
    state.SetLabel(SCENE_FILES[state.range(0)]);
}
}

BENCHMARK(scenePass)->DenseRange(0, 2)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(postPass)->DenseRange(0, 2)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
