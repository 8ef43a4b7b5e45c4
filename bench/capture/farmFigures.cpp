// kelvane-farm's figures on this machine, from outside the real programs:
//
//  1. Wall time of one range drawn by one kelvane-capture against the same
//     range drawn by `kelvane-farm run` in 2 and 4 segments, two at a time,
//     the join included. On a machine whose renderer is Mesa's software one,
//     one capture already keeps every core busy (llvmpipe draws on all of
//     them), so segments side by side mostly compete for the same cores: the
//     figure shows what splitting costs (each segment's start-up, its
//     keyframe, the join), not what a cluster gains.
//  2. The join alone, on the 4 segments of that run: frames per second and
//     megabytes of packets per second copied into the output (the sound left
//     out, so it is the copy that is timed), the median of 5.
//
// Run from demo/ (the tracks), no display needed:
//     farmFigures [--size WxH] [--fps N] [--rows N]
// Defaults: 640x360 at 30 fps over 160 rows of the drop, about 210 frames.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ffmpegLog.h"
#include "quietProcess.h"
#include "segmentJoin.h"

namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;
constexpr int FROM_ROW = 505;  // the drop: the plasma tunnel, the demo's costliest scene

// Runs a program with no display and its output dropped; the wall time, or
// a negative figure when it failed.
double timed(std::vector<std::string> argv)
{
    const auto start = Clock::now();
    const pid_t pid = spawnQuietly(std::move(argv));
    if (pid < 0)
        return -1.0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

double loadAverage()
{
    double load = -1.0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1.0;
        std::fclose(file);
    }
    return load;
}
}

int main(int argc, char** argv)
{
    quietFfmpegLog();  // as the farm's join does, so the table stays the table
    std::string size = "640x360";
    int fps = 30;
    int rows = 160;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size")
            size = argv[i + 1];
        else if (option == "--fps")
            fps = std::atoi(argv[i + 1]);
        else if (option == "--rows")
            rows = std::atoi(argv[i + 1]);
    }
    const std::string folder = fs::temp_directory_path() / ("kelvane-farm-figures-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::vector<std::string> range{"--size", size,
                                         "--fps",  std::to_string(fps),
                                         "--from", std::to_string(FROM_ROW),
                                         "--to",   std::to_string(FROM_ROW + rows)};
    auto with = [&](std::vector<std::string> head, const std::string& output) {
        head.insert(head.end(), range.begin(), range.end());
        head.push_back(output);
        return head;
    };
    std::printf("%s at %d fps, rows %d-%d; %ld cores; load average %.2f at the start\n", size.c_str(), fps, FROM_ROW,
                FROM_ROW + rows, sysconf(_SC_NPROCESSORS_ONLN), loadAverage());

    // What every task pays before its first frame: the program, the music
    // decoded, the shaders built. A capture of one row is little else.
    const double startUp
        = timed({CAPTURE_BINARY, "--size", size, "--fps", std::to_string(fps), "--from", std::to_string(FROM_ROW),
                 "--to", std::to_string(FROM_ROW + 1), folder + "/one-row.mp4"});
    std::printf("start-up, one capture of one row: %.2f s\n", startUp);
    const double single = timed(with({CAPTURE_BINARY}, folder + "/single.mp4"));
    std::printf("one capture: %.2f s\n", single);
    for (int segments : {2, 4}) {
        const std::string output = folder + "/farmed-" + std::to_string(segments) + ".mp4";
        const double farmed
            = timed(with({FARM_BINARY, "run", "--segments", std::to_string(segments), "-j", "2"}, output));
        std::printf("farm run, %d segments, -j 2: %.2f s (%.2f x one capture)\n", segments, farmed,
                    single > 0 && farmed > 0 ? farmed / single : 0.0);
    }

    // The join of the 4-segment run's pieces, the sound left out. The range's
    // frame count is the job file's; segment k has [k·F/4, (k+1)·F/4).
    const std::string job = folder + "/farmed-4.mp4.farm";
    std::int64_t frames = 0;
    if (std::FILE* file = std::fopen((job + "/job").c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "frames=", 7) == 0)
                frames = std::atoll(line + 7);
        std::fclose(file);
    }
    JoinSettings join;
    join.output = folder + "/joined.mp4";
    join.fps = fps;
    std::uintmax_t bytes = 0;
    for (int k = 0; k < 4; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/segment-%04d.mp4", k);
        join.segments.push_back(job + name);
        join.frames.push_back((k + 1) * frames / 4 - k * frames / 4);
        std::error_code error;
        bytes += fs::file_size(job + name, error);
    }
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        if (const Result<> joined = joinSegments(join); !joined) {
            std::printf("join failed: %s\n", joined.error().reason.c_str());
            break;
        }
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        std::printf("join of 4 segments: %lld frames, %.2f MB of segment files, median %.4f s\n",
                    static_cast<long long>(frames), static_cast<double>(bytes) / 1e6, median);
        std::printf("join throughput: %.0f frames/s %.1f MB/s\n", static_cast<double>(frames) / median,
                    static_cast<double>(bytes) / 1e6 / median);
    }
    std::printf("load average %.2f at the end\n", loadAverage());
    fs::remove_all(folder);
    return single > 0 ? 0 : 1;
}
