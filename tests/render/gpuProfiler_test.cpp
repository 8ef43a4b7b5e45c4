#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "glProgram.h"
#include "glWindow.h"
#include "gpuProfiler.h"
#include "quad.h"

namespace {
// A fragment shader with a loop long enough that a full-window pass costs
// milliseconds even on a fast renderer; the result feeds the output so the
// compiler cannot drop the loop.
const char* const BUSY = R"(#version 410 core
uniform int uIterations;
out vec4 colour;
void main() {
    float v = gl_FragCoord.x * 0.001;
    for (int i = 0; i < uIterations; ++i)
        v = fract(sin(v * 12.9898 + float(i)) * 43758.5453);
    colour = vec4(v, 0.0, 0.0, 1.0);
})";

class GpuProfilerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.ok());
        busy = buildProgram(PASS_THROUGH_VERTEX, BUSY);
        glUseProgram(busy);
        glUniform1i(glGetUniformLocation(busy, "uIterations"), 400);
        // The quickest of a few: a loaded machine only ever makes a pass
        // slower, and a reference inflated by one stall would make a
        // true measurement look too short.
        busyMilliseconds = measureBusyPass();
        for (int run = 1; run < 5; ++run)
            busyMilliseconds = std::min(busyMilliseconds, measureBusyPass());
        ASSERT_GT(busyMilliseconds, 2.0) << "the busy pass is too short to tell apart from an empty one";
    }
    void TearDown() override { glDeleteProgram(busy); }

    void busyPass() { quad.render(); }

    // The same pass timed by a query of our own, as a reference in milliseconds.
    double measureBusyPass()
    {
        GLuint query = 0;
        glGenQueries(1, &query);
        glFinish();
        glBeginQuery(GL_TIME_ELAPSED, query);
        busyPass();
        glEndQuery(GL_TIME_ELAPSED);
        GLint64 nanoseconds = 0;
        glGetQueryObjecti64v(query, GL_QUERY_RESULT, &nanoseconds);
        glDeleteQueries(1, &query);
        return nanoseconds * 1e-6;
    }

    // Waits for earlier commands first: Mesa's software renderer runs them late,
    // so their time would otherwise spill into the stretch measured next.
    static void pair(GpuProfiler& profiler, const std::function<void()>& work)
    {
        glFinish();
        profiler.startSample();
        work();
        profiler.endSample();
    }

    GlWindow window{256, 256};
    Quad quad;
    GLuint busy = 0;
    double busyMilliseconds = 0;
};
}

// A pass is never quicker than its quickest run, but a loaded machine can
// stall it many times over: the bounds still tell milliseconds from
// microseconds or seconds, and a pass from an empty one.
void expectAboutTheBusyPass(double measured, double reference)
{
    EXPECT_GT(measured, reference / 3.0);
    EXPECT_LT(measured, reference * 50.0);
}
void expectEmpty(double measured, double reference)
{
    EXPECT_LT(measured, reference / 10.0);
}

TEST_F(GpuProfilerTest, AverageIsZeroBeforeAnySample)
{
    GpuProfiler profiler(5);
    EXPECT_EQ(profiler.getAvg(), 0.0f);
}

// The first pair records the empty priming query; the busy pass of the first
// pair only enters with the second pair.
TEST_F(GpuProfilerTest, EachPassEntersTheWindowOneSampleLateInMilliseconds)
{
    GpuProfiler profiler(5);
    pair(profiler, [&] { busyPass(); });
    expectEmpty(profiler.getAvg() * 5.0, busyMilliseconds);
    pair(profiler, [] {});
    expectAboutTheBusyPass(profiler.getAvg() * 5.0, busyMilliseconds);
}

TEST_F(GpuProfilerTest, WindowHoldsTheLastSamplesOnly)
{
    GpuProfiler profiler(5);
    pair(profiler, [&] { busyPass(); });
    // The busy sample is recorded by pair 2 and stays for five recordings, pairs 2 to 6.
    for (int recorded = 2; recorded <= 6; ++recorded) {
        SCOPED_TRACE(recorded);
        pair(profiler, [] {});
        expectAboutTheBusyPass(profiler.getAvg() * 5.0, busyMilliseconds);
    }
    pair(profiler, [] {});
    expectEmpty(profiler.getAvg() * 5.0, busyMilliseconds);
}

TEST_F(GpuProfilerTest, WindowOfZeroIsTakenAsOne)
{
    GpuProfiler profiler(0);
    EXPECT_EQ(profiler.getAvg(), 0.0f);
    pair(profiler, [&] { busyPass(); });
    pair(profiler, [] {});
    expectAboutTheBusyPass(profiler.getAvg(), busyMilliseconds);
    pair(profiler, [] {});
    expectEmpty(profiler.getAvg(), busyMilliseconds);
}

// Two profilers, as the runner keeps for its two passes, each sample ended
// before the other starts: each keeps its own pass's time.
TEST_F(GpuProfilerTest, TwoProfilersTakingTurnsKeepTheirOwnPasses)
{
    GpuProfiler busyProfiler(1);
    GpuProfiler emptyProfiler(1);
    for (int frame = 0; frame < 3; ++frame) {
        pair(busyProfiler, [&] { busyPass(); });
        pair(emptyProfiler, [] {});
    }
    expectAboutTheBusyPass(busyProfiler.getAvg(), busyMilliseconds);
    expectEmpty(emptyProfiler.getAvg(), busyMilliseconds);
}
