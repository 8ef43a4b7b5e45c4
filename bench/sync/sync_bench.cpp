// What reading and appending keys cost: sync_get_val runs for every track every
// frame, sync_set_key runs for every key of a file or an editor's answer.
#include "sync.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Keys every 4 rows with the four interpolations in turn.
sync_track makeTrack(int keyCount)
{
    sync_track track{};
    for (int i = 0; i < keyCount; ++i) {
        sync_key key{i * 4, float(i % 17), sync_interpolation(i % 4)};
        sync_set_key(&track, &key);
    }
    return track;
}

// Query rows spread over the whole track in a scrambled order, so the search
// path differs from call to call as it does across tracks in a frame.
std::vector<double> queryRows(int keyCount)
{
    std::vector<double> rows(4096);
    unsigned state = 12345;
    for (double& row : rows) {
        state = state * 1103515245u + 12345u;
        row = double(state % (unsigned(keyCount) * 4u)) + 0.375;
    }
    return rows;
}

void BM_GetVal(benchmark::State& state)
{
    int keyCount = int(state.range(0));
    sync_track track = makeTrack(keyCount);
    std::vector<double> rows = queryRows(keyCount);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sync_get_val(&track, rows[i]));
        i = (i + 1) & (rows.size() - 1);
    }
    state.SetComplexityN(keyCount);
    free(track.keys);
}
BENCHMARK(BM_GetVal)->Arg(10)->Arg(1000)->Arg(100000)->Complexity(benchmark::oLogN);

// The way a playing demo reads: the row moves forward by 23 rows a second at
// 60 frames, and starts over at the end (one jump per pass). The cost should
// hardly depend on the number of keys.
void BM_GetValAtDemoPace(benchmark::State& state)
{
    int keyCount = int(state.range(0));
    sync_track track = makeTrack(keyCount);
    const double end = double(keyCount) * 4.0;
    double row = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sync_get_val(&track, row));
        row += 23.0 / 60.0;
        if (row >= end)
            row = 0.0;
    }
    free(track.keys);
}
BENCHMARK(BM_GetValAtDemoPace)->Arg(1000)->Arg(100000);

void BM_SetKeyAppend100k(benchmark::State& state)
{
    for (auto _ : state) {
        sync_track track{};
        for (int row = 0; row < 100000; ++row) {
            sync_key key{row, float(row), SYNC_INTERP_LINEAR};
            sync_set_key(&track, &key);
        }
        benchmark::DoNotOptimize(track.keys);
        state.PauseTiming();
        free(track.keys);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetKeyAppend100k)->Unit(benchmark::kMillisecond);

}  // namespace
