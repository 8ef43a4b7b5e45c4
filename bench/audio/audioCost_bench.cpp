// What the music costs: initialising with a 3-minute MP3 (decoded whole), the
// memory the decoded stream holds, and one spectrum per frame while playing.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "audioPlayer.h"
#include "audioStream.h"
#include "soundFixture.h"

namespace {
constexpr double MUSIC_SECONDS = 180.0;

// A 3-minute MP3, made once per run: chords that change every few seconds.
const std::string& threeMinuteMp3()
{
    // Built at the first call and kept for the life of the process. A failure is kept as well: the
    // empty string comes back to each later caller without another try, so callers check for it
    // and skip.
    static const std::string path = [] {
        char dir[] = "/tmp/kelvane-cost-XXXXXX";
        if (!mkdtemp(dir))
            return std::string();
        const std::string wav = std::string(dir) + "/music.wav";
        const std::string mp3 = std::string(dir) + "/music.mp3";
        std::vector<Tone> tones;
        // Sixty entries of 3 s fill MUSIC_SECONDS. The middle value repeats every 12 s: at 0, 3, 6
        // and 9 s it is 110, 165, 220 and 275, then 110 again.
        for (double at = 0.0; at < MUSIC_SECONDS; at += 3.0)
            tones.push_back({3.0, 110.0 * (1.0 + std::fmod(at, 12.0) / 6.0), 0.4});
        const bool ok = writeNativeWav(wav, tones) && encodeMp3(wav, mp3);
        std::remove(wav.c_str());
        return ok ? mp3 : std::string();
    }();
    return path;
}

double residentMegabytes()
{
    // The first two fields of statm are total and resident size, both in pages; the first is read
    // only to reach the second.
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void initThreeMinuteMp3(benchmark::State& state)
{
    useSilentOutputUnlessChosen();
    const std::string& path = threeMinuteMp3();
    if (path.empty()) {
        state.SkipWithError("could not make the MP3");
        return;
    }
    AudioStream& music = AudioStream::getInstance();
    for (auto _ : state) {
        music.init(path, 175.0, 8);
        music.waitUntilDecoded();  // what init costs, decoding included
    }
}

// The growth of the resident set when the stream opens, next to the size of
// its decoded samples.
void memoryHeldByThreeMinuteMp3(benchmark::State& state)
{
    useSilentOutputUnlessChosen();
    const std::string& path = threeMinuteMp3();
    if (path.empty() || !audioPlayer::openOutput()) {
        state.SkipWithError("no MP3 or no output");
        return;
    }
    double grownMb = 0.0, decodedMb = 0.0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        const audioPlayer::StreamHandle stream = audioPlayer::openStream(path.c_str());
        grownMb = residentMegabytes() - before;
        // The decoded size is read as the position after a seek to the largest 64-bit value, so
        // this figure relies on seek stopping at the end of the stream.
        audioPlayer::seek(stream, ~std::uint64_t(0));
        decodedMb = double(audioPlayer::position(stream)) / (1024.0 * 1024.0);
        audioPlayer::freeStream(stream);
    }
    state.counters["resident_growth_MB"] = grownMb;
    state.counters["decoded_samples_MB"] = decodedMb;
}

void getFftWhilePlaying(benchmark::State& state)
{
    useSilentOutputUnlessChosen();
    const std::string& path = threeMinuteMp3();
    if (path.empty()) {
        state.SkipWithError("could not make the MP3");
        return;
    }
    AudioStream& music = AudioStream::getInstance();
    music.init(path, 175.0, 8);
    music.waitUntilDecoded();
    // Opening, decoding and starting the music stay outside the loop, so only getFFT is timed.
    music.play();
    float bins[1024];
    for (auto _ : state) {
        music.getFFT(bins);
        benchmark::DoNotOptimize(bins);
    }
    music.stop();
}
}  // namespace

BENCHMARK(initThreeMinuteMp3)->Iterations(5)->Unit(benchmark::kMillisecond);
// One pass only: memory freed by an earlier pass can stay with the process, and a second opening
// would then show too little growth.
BENCHMARK(memoryHeldByThreeMinuteMp3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(getFftWhilePlaying)->Unit(benchmark::kMicrosecond);
