// The editor link's costs: applying a large stream of editor commands, and the
// per-frame price of an update when the editor has nothing to say. The same
// stream at the runner's frame pace is in connect_bench.
#include "linkConnection.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

// From the editor's first byte until the last key is in the tracks, through
// repeated sync_update calls as the runner's frames would make them.
void BM_ApplyHundredThousandSetKeys(benchmark::State& state)
{
    const Bytes script = setKeyScript();
    for (auto _ : state) {
        state.PauseTiming();
        auto connection = std::make_unique<Connection>();
        if (!connection->connected) {
            state.SkipWithError("no connection to the scripted editor");
            break;
        }
        state.ResumeTiming();

        std::thread sender([&] { connection->editor.send(script); });
        while (connection->keyCount() < SET_KEY_COMMANDS) {
            if (sync_update(connection->device, 0, nullptr, nullptr) != 0) {
                state.SkipWithError("the link dropped");
                break;
            }
        }

        state.PauseTiming();
        sender.join();
        connection.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * SET_KEY_COMMANDS);
}
BENCHMARK(BM_ApplyHundredThousandSetKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int notPlaying(void*)
{
    return 0;
}

// One frame's update with nothing waiting: the runner pays this every frame.
void BM_UpdateWithNothingWaiting(benchmark::State& state)
{
    Connection connection;
    if (!connection.connected) {
        state.SkipWithError("no connection to the scripted editor");
        return;
    }
    const sync_callbacks callbacks{nullptr, nullptr, notPlaying};
    for (auto _ : state) {
        if (sync_update(connection.device, 0, &callbacks, nullptr) != 0) {
            state.SkipWithError("the link dropped");
            break;
        }
    }
}
BENCHMARK(BM_UpdateWithNothingWaiting);

}  // namespace
