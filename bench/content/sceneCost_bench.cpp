// What one frame of each scene, and the post pass, costs at the demo's
// 1920x1080 on this machine's renderer. Needs a display: run it through
// tools/with-display.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "offscreenDemo.h"
#include "gpuProfiler.h"

namespace {
constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr unsigned PROFILER_WINDOW = 5;  // as the runner's
const char* const SCENE_FILES[] = {"plasma3d_frag.glsl", "aaltojavittu.glsl", "barfft_frag.glsl"};

// CPU seconds of the whole process, the renderer's worker threads included:
// unlike the wall clock, it hardly changes when other work shares the cores.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void reportCpuPerFrame(benchmark::State& state, double cpuBefore)
{
    state.counters["cpu_ms_per_frame"]
        = (processCpuSeconds() - cpuBefore) * 1000.0 / static_cast<double>(state.iterations());
}

// glFinish makes each iteration wait for the pixels, not just the queued commands.
void scenePass(benchmark::State& state)
{
    GlWindow window(16, 16);
    OffscreenDemo frame(KELVANE_RES_ROOT, WIDTH, HEIGHT);
    if (!window.ok() || !frame.ok()) {
        state.SkipWithError("a program did not build");
        return;
    }
    const auto scene = static_cast<unsigned>(state.range(0));
    SceneUniforms inputs = frame.typicalUniforms();
    // The first draw compiles the program's machine code inside the driver.
    frame.drawScene(scene, inputs);
    glFinish();
    // Timed the way the runner times its passes, so its profilers' figures can be read here.
    GpuProfiler profiler(PROFILER_WINDOW);
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        profiler.startSample();
        frame.drawScene(scene, inputs);
        profiler.endSample();
        glFinish();
        inputs.time += 1.0f / 60.0f;
    }
    reportCpuPerFrame(state, cpuBefore);
    state.counters["gpu_profiler_avg_ms"] = profiler.getAvg();
    state.SetLabel(SCENE_FILES[state.range(0)]);
}

void postPass(benchmark::State& state)
{
    GlWindow window(16, 16);
    OffscreenDemo frame(KELVANE_RES_ROOT, WIDTH, HEIGHT);
    if (!window.ok() || !frame.ok()) {
        state.SkipWithError("a program did not build");
        return;
    }
    const auto scene = static_cast<unsigned>(state.range(0));
    frame.drawScene(scene, frame.typicalUniforms());
    frame.drawPost(scene);
    glFinish();
    GpuProfiler profiler(PROFILER_WINDOW);
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        profiler.startSample();
        frame.drawPost(scene);
        profiler.endSample();
        glFinish();
    }
    reportCpuPerFrame(state, cpuBefore);
    state.counters["gpu_profiler_avg_ms"] = profiler.getAvg();
    state.SetLabel(SCENE_FILES[state.range(0)]);
}
}

BENCHMARK(scenePass)->DenseRange(0, 2)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(postPass)->DenseRange(0, 2)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
