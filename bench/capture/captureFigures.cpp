// kelvane-capture's figures, measured on the real program from outside and
// against the same frames drawn here through the same frame composition:
//
//  1. Throughput at 640x360 and at 1080p: the capture's time per frame
//     (start-up taken out by timing a short and a long capture of one
//     schedule) against the same frames drawn alone, and drawn and read back
//     through the capture's pixel-buffer reader without encoding. The overhead
//     of reading back and encoding is the capture's time over the drawing
//     time, minus one. Each figure is the median of three rounds, each round
//     timing all four runs back to back, and an overhead compares runs of one
//     round only: another program's burst of work then moves one round, not
//     the figure, nor the drawing time under a capture timed apart from it.
//     With it, the longer capture's peak memory against the estimate a farm
//     task reserves (captureTaskPeakBytes).
//  2. At 1080p: frames per second, peak resident memory of a 10 s and a 60 s
//     capture (it must not grow with the length), and the 60 s file's size.
//
// Wall-clock figures depend on what else the machine runs; CPU seconds (every
// thread of the process, the renderer's and the encoder's included) hardly do,
// so both are shown. Run from demo/ (the tracks), with no display needed:
//     captureFigures [--throughput-only | --master] [--hd-fps N]
// --throughput-only stops after the overhead at both sizes (about two minutes
// on an idle machine); --master measures the throughput at 3840x2160 only; --hd-fps sets the 1080p captures' rate
// (default 60, 4,200 frames in all: lower it for a quicker look; the memory must stay flat either way).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audioDecoder.h"
#include "frameComposer.h"
#include "frameReader.h"
#include "headlessContext.h"
#include "quad.h"
#include "quietProcess.h"
#include "song.h"
#include "spectrumAnalyser.h"
#include "sync.h"
#include "taskMemory.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int FROM_ROW = 505;  // the drop: the plasma tunnel, the demo's costliest scene
constexpr int RATE = audioFormat::SAMPLE_RATE;
constexpr int ROUNDS = 3;  // odd, so the median is one round's figure

struct Cost {
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    long peakKib = 0;  // resident, shared library code included
    long peakAnonKib = 0;  // the process's own memory: resident, not backed by a file
    int status = -1;
};

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs kelvane-capture here with no display; its own output is dropped.
Cost runCapture(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{CAPTURE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Cost cost;
    const auto start = Clock::now();
    const pid_t pid = spawnQuietly(std::move(argv));
    if (pid < 0)
        return cost;
    // The anonymous part has no high-water mark of its own: sample it.
    int status = 0;
    rusage usage{};
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        std::FILE* file = std::fopen(statusFile.c_str(), "r");
        char line[256];
        while (file && std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "RssAnon:", 8) == 0)
                cost.peakAnonKib = std::max(cost.peakAnonKib, std::atol(line + 8));
        if (file)
            std::fclose(file);
        usleep(100 * 1000);
    }
    cost.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.peakKib = usage.ru_maxrss;
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

std::vector<std::string> rangeArguments(int width, int height, int fps, std::int64_t frames, const std::string& out)
{
    // frames at fps from FROM_ROW, in whole rows: rows = frames × ROW_RATE / fps.
    const std::int64_t rows = frames * song::ROW_RATE / fps;
    return {"--size", std::to_string(width) + "x" + std::to_string(height),
            "--fps",  std::to_string(fps),
            "--from", std::to_string(FROM_ROW),
            "--to",   std::to_string(FROM_ROW + rows),
            out};
}

// Frames [first, first + count) of a capture's schedule from FROM_ROW, drawn
// here as the capture draws them over the decoded music; with readBack also
// read back through the capture's reader, pipelined, but not encoded.
Cost drawHere(int width, int height, int fps, std::int64_t first, std::int64_t count, bool readBack,
              const std::vector<std::int16_t>& music)
{
    Cost cost;
    HeadlessContext context;
    sync_device* device = sync_create_device("sync");
    if (!context.ready() || !device)
        return cost;
    {
        Quad quad;
        FrameComposer composer(builtInProject(KELVANE_RES_ROOT), KELVANE_RES_ROOT, device, quad, width, height);
        FrameReader reader(width, height);
        glViewport(0, 0, width, height);
        audioPlayer::SpectrumAnalyser analyser;
        float spectrum[SpectrumBands::SPECTRUM_SIZE];
        const float cursor[2] = {0.0f, 0.0f};
        unsigned checksum = 0;
        auto draw = [&](std::int64_t frame) {
            const double row = FROM_ROW + static_cast<double>(frame) * song::ROW_RATE / fps;
            const double t = static_cast<double>(FROM_ROW) / song::ROW_RATE + static_cast<double>(frame) / fps;
            analyser.analyse(music.data(), static_cast<std::int64_t>(music.size() / 2), std::llround(t * RATE),
                             spectrum);
            composer.draw(composer.sceneAt(row), {row, static_cast<float>(t), width, height, cursor, spectrum},
                          &reader.target());
            if (!readBack) {
                glFinish();
                return;
            }
            reader.startRead();
            if (reader.pending() == 2) {
                checksum += reader.oldest()[0];
                reader.release();
            }
        };
        draw(first - 1);  // the driver compiles each program's machine code at its first draw
        glFinish();
        const double cpuBefore = processCpuSeconds();
        const auto start = Clock::now();
        for (std::int64_t frame = first; frame < first + count; ++frame)
            draw(frame);
        while (reader.pending() > 0) {
            checksum += reader.oldest()[0];
            reader.release();
        }
        cost.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        cost.cpuSeconds = processCpuSeconds() - cpuBefore;
        cost.status = checksum == 0xffffffffu ? 1 : 0;  // keeps the reads from being skipped
    }
    sync_destroy_device(device);
    return cost;
}

double perFrameMs(const Cost& small, const Cost& large, std::int64_t extraFrames, bool cpu)
{
    const double difference = cpu ? large.cpuSeconds - small.cpuSeconds : large.wallSeconds - small.wallSeconds;
    return difference * 1000.0 / static_cast<double>(extraFrames);
}

double megabytes(double kib)
{
    return kib / 1024.0;
}

// The decoded music's size: the capture holds it whole, the floor of its memory.
double musicMegabytes(const std::vector<std::int16_t>& music)
{
    return static_cast<double>(music.size() * sizeof(std::int16_t)) / (1024.0 * 1024.0);
}

// One round's figures, per frame in milliseconds, wall and CPU.
struct Round {
    double drawnWall = 0.0;
    double drawnCpu = 0.0;
    double readBackWall = 0.0;
    double readBackCpu = 0.0;
    double captureWall = 0.0;
    double captureCpu = 0.0;
    long peakKib = 0;
    long peakAnonKib = 0;
};

double overheadPercent(double over, double base)
{
    return 100.0 * (over / base - 1.0);
}

// The median over the rounds of what figure takes from each.
template <typename Figure> double median(const std::vector<Round>& rounds, Figure figure)
{
    std::vector<double> values;
    for (const Round& round : rounds)
        values.push_back(figure(round));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The capture's time per frame against the same frames drawn alone and drawn
// and read back: a capture of `frames` and one of a fifth of them, whose
// difference takes the start-up out, ROUNDS times. False when a run failed.
// music: the decoded music, as the capture holds it.
bool printThroughput(const std::filesystem::path& out, int width, int height, int fps, std::int64_t frames,
                     const std::vector<std::int16_t>& music)
{
    const std::int64_t shortFrames = frames / 5;
    const std::int64_t counted = frames - shortFrames;
    const double n = static_cast<double>(counted);
    std::vector<Round> rounds;
    for (int i = 0; i < ROUNDS; ++i) {
        const Cost shortRun = runCapture(rangeArguments(width, height, fps, shortFrames, out / "short.mp4"));
        const Cost longRun = runCapture(rangeArguments(width, height, fps, frames, out / "long.mp4"));
        const Cost drawn = drawHere(width, height, fps, shortFrames, counted, false, music);
        const Cost readBack = drawHere(width, height, fps, shortFrames, counted, true, music);
        if (shortRun.status != 0 || longRun.status != 0 || drawn.status != 0 || readBack.status != 0) {
            std::fprintf(stderr, "a capture or a drawing failed (run from demo/?)\n");
            return false;
        }
        rounds.push_back({drawn.wallSeconds * 1000 / n, drawn.cpuSeconds * 1000 / n, readBack.wallSeconds * 1000 / n,
                          readBack.cpuSeconds * 1000 / n, perFrameMs(shortRun, longRun, counted, false),
                          perFrameMs(shortRun, longRun, counted, true), longRun.peakKib, longRun.peakAnonKib});
    }
    auto wallOverhead = [](const Round& r) { return overheadPercent(r.captureWall, r.drawnWall); };
    std::printf("%dx%d, %lld frames (rows from %d at %d fps), median of %d rounds   wall ms/frame   CPU ms/frame\n",
                width, height, static_cast<long long>(counted), FROM_ROW, fps, ROUNDS);
    std::printf("  drawn only (glFinish each frame)           %10.1f   %12.1f\n",
                median(rounds, [](const Round& r) { return r.drawnWall; }),
                median(rounds, [](const Round& r) { return r.drawnCpu; }));
    std::printf("  drawn and read back, no encoding           %10.1f   %12.1f\n",
                median(rounds, [](const Round& r) { return r.readBackWall; }),
                median(rounds, [](const Round& r) { return r.readBackCpu; }));
    const double captureWall = median(rounds, [](const Round& r) { return r.captureWall; });
    std::printf("  kelvane-capture (start-up taken out)       %10.1f   %12.1f\n", captureWall,
                median(rounds, [](const Round& r) { return r.captureCpu; }));
    std::printf("  capture frames per second                  %10.1f\n", 1000.0 / captureWall);
    std::printf("  read-back + encoding, CPU ms a frame       %10.1f\n",
                median(rounds, [](const Round& r) { return r.captureCpu - r.drawnCpu; }));
    std::printf("  read-back overhead over drawing            %9.1f%%   %11.1f%%\n",
                median(rounds, [](const Round& r) { return overheadPercent(r.readBackWall, r.drawnWall); }),
                median(rounds, [](const Round& r) { return overheadPercent(r.readBackCpu, r.drawnCpu); }));
    std::printf("  read-back + encoding overhead over drawing %9.1f%%   %11.1f%%   (at most 15%% at 640x360; rounds:",
                median(rounds, wallOverhead),
                median(rounds, [](const Round& r) { return overheadPercent(r.captureCpu, r.drawnCpu); }));
    for (const Round& round : rounds)
        std::printf(" %.1f%%", wallOverhead(round));
    std::printf(")\n");
    long peakKib = 0;
    long peakAnonKib = 0;
    for (const Round& round : rounds) {
        peakKib = std::max(peakKib, round.peakKib);
        peakAnonKib = std::max(peakAnonKib, round.peakAnonKib);
    }
    const double musicSeconds = static_cast<double>(music.size() / 2) / RATE;
    std::printf("  peak memory of one capture                 %10.1f MB resident, own: music + %.1f MB\n",
                megabytes(static_cast<double>(peakKib)),
                megabytes(static_cast<double>(peakAnonKib)) - musicMegabytes(music));
    std::printf("  estimated peak of one capture task         %10.1f MB\n",
                static_cast<double>(captureTaskPeakBytes(width, height, musicSeconds)) / (1024.0 * 1024.0));
    std::fflush(stdout);
    return true;
}
}

int main(int argc, char** argv)
{
    int hdFps = 60;
    bool throughputOnly = false;
    bool master = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--throughput-only") == 0)
            throughputOnly = true;
        else if (std::strcmp(argv[i], "--master") == 0)
            master = true;
        else if (std::strcmp(argv[i], "--hd-fps") == 0 && i + 1 < argc)
            hdFps = std::atoi(argv[++i]);
        else
            hdFps = 0;
    }
    if (hdFps < 1) {
        std::fprintf(stderr, "usage: captureFigures [--throughput-only | --master] [--hd-fps N]\n");
        return 2;
    }
    // A folder of this run's own: two runs at once must not remove each other's files.
    std::string folder = (std::filesystem::temp_directory_path() / "kelvane-capture-figures-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path out = folder;

    const Result<std::vector<std::int16_t>> decoded = audioPlayer::decodeFile(KELVANE_RES_ROOT "music/mirelune.mp3");
    if (!decoded) {
        std::fprintf(stderr, "cannot read the demo's music\n");
        return 1;
    }
    const std::vector<std::int16_t>& music = *decoded;
    // A master's size alone. On a GPU node the drawing is the GPU's, and what
    // stays on the CPU is the read-back and the encoding measured here.
    if (master) {
        const bool measured = printThroughput(out, 3840, 2160, 60, 60, music);
        std::filesystem::remove_all(out);
        return measured ? 0 : 1;
    }
    // 1. Throughput at 640x360, 60 frames a second: 1 s and 5 s of one schedule.
    if (!printThroughput(out, 640, 360, 60, 300, music))
        return 1;
    // The same at 1080p over fewer frames: each takes a quarter of a second
    // or more to draw. At 23 frames a second each frame is a whole row, as a
    // capture's range needs.
    std::printf("\n");
    if (!printThroughput(out, 1920, 1080, 23, 40, music))
        return 1;
    if (throughputOnly) {
        std::filesystem::remove_all(out);
        return 0;
    }

    // 2. 1080p: 10 s and 60 s.
    const double musicMb = musicMegabytes(music);
    const Cost tiny = runCapture({"--size", "64x36", "--fps", "1", "--from", std::to_string(FROM_ROW), "--to",
                                  std::to_string(FROM_ROW + 23), out / "tiny.mp4"});
    const Cost ten = runCapture(rangeArguments(1920, 1080, hdFps, 10LL * hdFps, out / "ten.mp4"));
    const Cost sixty = runCapture(rangeArguments(1920, 1080, hdFps, 60LL * hdFps, out / "sixty.mp4"));
    if (tiny.status != 0 || ten.status != 0 || sixty.status != 0) {
        std::fprintf(stderr, "a 1080p capture failed\n");
        return 1;
    }
    const double hdFrameMs = perFrameMs(ten, sixty, 50LL * hdFps, false);
    std::printf("\n1920x1080 at %d fps\n", hdFps);
    std::printf("  capture frames per second                  %10.2f  (%.0f ms a frame, %.0f ms CPU)\n",
                1000.0 / hdFrameMs, hdFrameMs, perFrameMs(ten, sixty, 50LL * hdFps, true));
    std::printf("  decoded music                              %10.1f MB\n", musicMb);
    std::printf("  peak memory (resident / own, i.e. not shared library code)\n");
    for (const auto& [what, cost] : {std::pair<const char*, const Cost&>{"1 s at 64x36 (program, driver, music)", tiny},
                                     {"10 s", ten},
                                     {"60 s", sixty}})
        std::printf("    %-38s %7.1f MB / %6.1f MB  (own: music + %.1f MB)\n", what, megabytes(cost.peakKib),
                    megabytes(cost.peakAnonKib), megabytes(cost.peakAnonKib) - musicMb);
    std::printf("  60 s file                                  %10.1f MB\n",
                static_cast<double>(std::filesystem::file_size(out / "sixty.mp4")) / 1e6);
    std::filesystem::remove_all(out);
    return 0;
}
