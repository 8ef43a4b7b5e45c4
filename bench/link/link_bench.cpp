// The editor link's costs: applying a large stream of editor commands (as
// fast as updates can run, and at the runner's frame pace, with the longest
// single update), and the per-frame price of an update when the editor has
// nothing to say.
#include "scriptedEditor.h"
#include "sync.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int TRACKS = 6;
constexpr int SET_KEY_COMMANDS = 100000;

// A device with six tracks connected to a fresh editor, the requests read.
struct Connection {
    Connection() {
        for (int i = 0; i < TRACKS; ++i)
            sync_get_track(device, ("track" + std::to_string(i)).c_str());
        connected = sync_tcp_connect(device, "127.0.0.1", editor.port()) == 0 && editor.greeted();
        size_t requestBytes = 0;
        for (int i = 0; i < TRACKS; ++i)
            requestBytes += getTrackRequest("track" + std::to_string(i)).size();
        connected = connected && editor.receive(requestBytes, 5s).size() == requestBytes;
    }
    ~Connection() { sync_destroy_device(device); }

    int keyCount() const {
        int count = 0;
        for (size_t i = 0; i < device->track_count; ++i)
            count += device->tracks[i]->key_count;
        return count;
    }

    // Base name of no existing file: tracks made before the link start empty.
    sync_device* device = sync_create_device("link-bench-no-such-file");
    ScriptedEditor editor;
    bool connected = false;
};

// Every command sets a new key, spread evenly over the tracks, rows ascending.
Bytes setKeyScript() {
    Bytes script;
    script.reserve(14 * SET_KEY_COMMANDS);
    for (int i = 0; i < SET_KEY_COMMANDS; ++i) {
        Bytes command = setKeyCommand(i % TRACKS, i / TRACKS, static_cast<float>(i), static_cast<uint8_t>(i % 4));
        script.insert(script.end(), command.begin(), command.end());
    }
    return script;
}

// From the editor's first byte until the last key is in the tracks, through
// repeated sync_update calls as the runner's frames would make them.
void BM_ApplyHundredThousandSetKeys(benchmark::State& state) {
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

// A connecting runner with 100,000 keys waiting for it: from the editor's
// first byte until the last key is in, with sync_update once per 60 Hz frame
// and the rest of each frame spent elsewhere, as the runner spends it. The
// longest single update is the stall a flooding editor can cause a frame; its
// thread CPU time shows the work apart from the waits of a loaded machine.
void BM_HundredThousandKeysOnConnectAtFramePace(benchmark::State& state) {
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

int notPlaying(void*) { return 0; }

// One frame's update with nothing waiting: the runner pays this every frame.
void BM_UpdateWithNothingWaiting(benchmark::State& state) {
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
