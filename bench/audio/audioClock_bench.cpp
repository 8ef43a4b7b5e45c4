// How smooth the row clock is: polled at 60 Hz for 10 s while playing, each
// frame's row advance (in seconds of music) is compared with the monotonic
// time that passed. A clock that counts whole device buffers shows about
// 23 ms steps; the goal is p99 at most 1 ms. late_polls counts the frames
// that woke more than 5 ms after their tick: on a machine that busy, the
// audio thread is starved too, and SDL's silent output really falls behind.
// play_to_moving_ms is how long the clock stood after play() (SDL_AUDIODRIVER
// chooses the output: tools/run-benchmarks measures the silent one and, under
// tools/with-sound-server, a real server's).

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "audioStream.h"
#include "soundFixture.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int ROWS_PER_SECOND = 23;
constexpr int FRAMES = 600;  // 10 s at 60 Hz

double percentile(std::vector<double> values, double fraction)
{
    const std::size_t index = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + index, values.end());
    return values[index];
}

void rowClockSmoothness(benchmark::State& state)
{
    useSilentOutputUnlessChosen();
    char dir[] = "/tmp/kelvane-clock-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = std::string(dir) + "/music.wav";
    if (!writeNativeWav(path, {{15.0, 220.0, 0.3}})) {
        state.SkipWithError("could not write the music");
        return;
    }
    AudioStream& music = AudioStream::getInstance();
    music.init(path, 175.0, 8);
    music.waitUntilDecoded();
    std::vector<double> errorsMs;
    int latePolls = 0;
    double startMs = 0.0;
    for (auto _ : state) {
        const auto played = Clock::now();
        music.play();
        // A sound server's sink may still be finishing a block from before the
        // stream came (a null sink's is up to 2 s): the sound, and the clock
        // with it, starts after that. Smoothness is measured once it runs.
        while (music.getRow() == 0.0 && Clock::now() - played < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        startMs = std::chrono::duration<double, std::milli>(Clock::now() - played).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the first refills
        auto tick = Clock::now();
        auto lastTime = tick;
        double lastRow = music.getRow();
        for (int frame = 0; frame < FRAMES; ++frame) {
            tick += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(tick);
            const auto now = Clock::now();
            latePolls += now - tick > std::chrono::milliseconds(5);
            const double row = music.getRow();
            const double musicSeconds = (row - lastRow) / ROWS_PER_SECOND;
            const double wallSeconds = std::chrono::duration<double>(now - lastTime).count();
            errorsMs.push_back(std::abs(musicSeconds - wallSeconds) * 1000.0);
            lastRow = row;
            lastTime = now;
        }
        music.stop();
    }
    state.counters["p50_ms"] = percentile(errorsMs, 0.50);
    state.counters["p99_ms"] = percentile(errorsMs, 0.99);
    state.counters["max_ms"] = *std::max_element(errorsMs.begin(), errorsMs.end());
    state.counters["late_polls"] = latePolls;
    state.counters["play_to_moving_ms"] = startMs;
    std::remove(path.c_str());
    std::remove(dir);
}
}  // namespace

BENCHMARK(rowClockSmoothness)->Iterations(1)->Unit(benchmark::kSecond);
