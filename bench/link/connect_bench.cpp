// 100,000 keys on connect as the runner meets them: sync_update once per
// 60 Hz frame. Apart from link_bench because its figures are counters, which
// a benchmark file's CSV output must give for every benchmark or none.
#include "linkConnection.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// A connecting runner with 100,000 keys waiting for it: from the editor's
// first byte until the last key is in, with sync_update once per 60 Hz frame
// and the rest of each frame spent elsewhere, as the runner spends it. The
// longest single update is the stall a flooding editor can cause a frame; its
// thread CPU time shows the work apart from the waits of a loaded machine.
void BM_HundredThousandKeysOnConnectAtFramePace(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto FRAME = std::chrono::microseconds(16667);
    const Bytes script = setKeyScript();
    double frames = 0;
    double longestUs = 0;
    double longestCpuUs = 0;
    auto threadCpuUs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto connection = std::make_unique<Connection>();
        if (!connection->connected) {
            state.SkipWithError("no connection to the scripted editor");
            break;
        }
        state.ResumeTiming();

        std::thread sender([&] { connection->editor.send(script); });
        auto frameStart = Clock::now();
        while (connection->keyCount() < SET_KEY_COMMANDS) {
            auto start = Clock::now();
            double startCpu = threadCpuUs();
            if (sync_update(connection->device, 0, nullptr, nullptr) != 0) {
                state.SkipWithError("the link dropped");
                break;
            }
            longestCpuUs = std::max(longestCpuUs, threadCpuUs() - startCpu);
            longestUs = std::max(longestUs, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            ++frames;
            frameStart += FRAME;
            std::this_thread::sleep_until(frameStart);
        }

        state.PauseTiming();
        sender.join();
        connection.reset();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["longest_update_us"] = longestUs;
    state.counters["longest_update_cpu_us"] = longestCpuUs;
}
BENCHMARK(BM_HundredThousandKeysOnConnectAtFramePace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
