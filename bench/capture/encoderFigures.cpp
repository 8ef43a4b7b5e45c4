// Prints the encoder's figures: frames a second through push/finish, and
// the CPU time a frame costs, at 640x360, 1920x1080 and 3840x2160, and the
// resident-memory high-water mark of a 10 s
// and a 60 s capture at 1080p60 with music. Each figure is measured in a
// child process of its own, so one's memory does not hide in another's.
//
//   encoderFigures [throughput] [memory] [SECONDS...]
//
// Both figures when none is named; SECONDS replace the memory figure's 10 and 60.
//
// Frames are windows sliding over a larger textured picture, so the encoder
// sees motion and detail rather than a still or a flat field.
#include "videoEncoder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpegLog.h"
#include "processPolicy.h"

namespace {

// The resident set at this moment, unlike the high-water mark from getrusage. atol skips the
// blanks after the label and stops at the unit; 0 means the figure could not be read.
long residentKb()
{
    long kb = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "VmRSS:", 6) == 0) {
                kb = std::atol(line + 6);
            }
        }
        std::fclose(status);
    }
    return kb;
}

// What one encode cost, passed back whole from the child that ran it.
struct EncodeCost {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of every encoder thread
    long maxRssKb = 0;
    long openRssKb = 0;  // before open: libraries, music and source frames
    std::uint64_t bytes = 0;
    char error[200] = {};
};

class SlidingFrames {
public:
    SlidingFrames(int width, int height) : width(width), height(height), wide(width + 512)
    {
        texture.resize(static_cast<std::size_t>(wide) * height * 4);
        std::uint32_t noise = 1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < wide; ++x) {
                // A fixed seed and wrapping 32-bit arithmetic give the same picture on each run,
                // so runs encode equal input.
                noise = noise * 1664525u + 1013904223u;
                const double u = x / 97.0;
                const double v = y / 61.0;
                const double plasma = std::sin(u) + std::sin(v + u * 0.3) + std::sin(std::hypot(u - 4, v - 3));
                std::uint8_t* p = &texture[(static_cast<std::size_t>(y) * wide + x) * 4];
                const int grain = static_cast<int>(noise >> 28);
                p[0] = static_cast<std::uint8_t>(128 + 40 * plasma + grain);
                p[1] = static_cast<std::uint8_t>(128 + 40 * std::sin(plasma * 2) + grain);
                p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
                p[3] = 255;
            }
        }
        frame.resize(static_cast<std::size_t>(width) * height * 4);
    }
    // Returns the one shared frame buffer, which the next call overwrites.
    const std::uint8_t* at(int index)
    {
        // The shift stays within 0 to 511, inside the 512 spare columns. Index 170 gives 510;
        // index 171 gives 513, which wraps to 1, a jump back across the picture.
        const int shift = (index * 3) % 512;
        for (int y = 0; y < height; ++y) {
            std::memcpy(&frame[static_cast<std::size_t>(y) * width * 4],
                        &texture[(static_cast<std::size_t>(y) * wide + shift) * 4],
                        static_cast<std::size_t>(width) * 4);
        }
        return frame.data();
    }

private:
    int width, height, wide;
    std::vector<std::uint8_t> texture;
    std::vector<std::uint8_t> frame;
};

EncodeCost encode(const std::string& output, int width, int height, int fps, int frames, bool withMusic)
{
    EncodeCost result;
    std::vector<std::int16_t> music;
    if (withMusic) {
        music.resize(static_cast<std::size_t>(frames) * VideoEncoder::AUDIO_RATE / fps * 2);
        for (std::size_t i = 0; i < music.size(); ++i) {
            music[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.0123) * std::sin(i * 0.00031));
        }
    }
    SlidingFrames source(width, height);
    EncoderSettings settings;
    settings.output = output;
    settings.width = width;
    settings.height = height;
    settings.fps = fps;
    settings.audio = music;
    VideoEncoder encoder;
    result.openRssKb = residentKb();
    const auto start = std::chrono::steady_clock::now();
    Result<> ok = encoder.open(settings);
    for (int i = 0; ok && i < frames; ++i) {
        ok = encoder.push(source.at(i));
    }
    if (ok)
        ok = encoder.finish();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.ok = ok.has_value();
    result.bytes = encoder.outputBytes();
    if (!ok) {
        std::snprintf(result.error, sizeof result.error, "%s", ok.error().reason.c_str());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    result.maxRssKb = usage.ru_maxrss;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return result;
}

// Runs one encode in a child process and hands back what it measured.
EncodeCost inChild(const std::string& output, int width, int height, int fps, int frames, bool withMusic)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const EncodeCost result = encode(output, width, height, fps, frames, withMusic);
        (void)!write(channel[1], &result, sizeof result);
        _exit(0);
    }
    close(channel[1]);
    EncodeCost result;
    if (child < 0 || read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
        result = {};
        std::snprintf(result.error, sizeof result.error, "the measuring process failed");
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return result;
}

void report(const char* what, const EncodeCost& r, int frames, std::size_t musicBytes)
{
    if (!r.ok) {
        std::printf("%-34s failed: %s\n", what, r.error);
        return;
    }
    std::printf("%-34s %6.1f frames/s %7.1f s %7.1f MB file, peak RSS %6.1f MB: %5.1f MB before open "
                "(music %.1f MB), %5.1f MB more; %.3f CPU s a frame\n",
                what, frames / r.seconds, r.seconds, r.bytes / 1e6, r.maxRssKb / 1024.0, r.openRssKb / 1024.0,
                musicBytes / 1048576.0, (r.maxRssKb - r.openRssKb) / 1024.0, r.cpuSeconds / frames);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // The capture's own policies, so its figures are the capture's: x264's
    // frames out of huge pages, and FFmpeg's lines out of the table.
    keepTransparentHugePagesOff();
    quietFfmpegLog();
    bool throughput = false;
    bool memory = false;
    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i) {
        throughput |= std::strcmp(argv[i], "throughput") == 0;
        memory |= std::strcmp(argv[i], "memory") == 0;
        if (std::atoi(argv[i]) > 0) {
            lengths.push_back(std::atoi(argv[i]));
        }
    }
    if (!throughput && !memory) {
        throughput = memory = true;
    }
    if (lengths.empty()) {
        lengths = {10, 60};
    }
    char folderPattern[] = "/tmp/kelvane-encoder-figures-XXXXXX";
    if (!mkdtemp(folderPattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string out = std::string(folderPattern) + "/capture.mp4";
    std::printf("encoder figures on %ld cores (load %s)\n", sysconf(_SC_NPROCESSORS_ONLN), [] {
        static char load[64] = "?";
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (!std::fgets(load, sizeof load, f)) {
                load[0] = 0;
            }
            load[std::strcspn(load, "\n")] = 0;
            std::fclose(f);
        }
        return load;
    }());
    if (throughput) {
        report("throughput 640x360, 600 frames", inChild(out, 640, 360, 60, 600, false), 600, 0);
        report("throughput 1920x1080, 240 frames", inChild(out, 1920, 1080, 60, 240, false), 240, 0);
        // A master's size: on a GPU node drawing is the GPU's and this is the
        // CPU's share of every frame.
        report("throughput 3840x2160, 120 frames", inChild(out, 3840, 2160, 60, 120, false), 120, 0);
    }
    if (memory) {
        for (int seconds : lengths) {
            const int frames = seconds * 60;
            char what[64];
            std::snprintf(what, sizeof what, "1920x1080 60 fps, %d s with music", seconds);
            report(what, inChild(out, 1920, 1080, 60, frames, true), frames,
                   static_cast<std::size_t>(seconds) * VideoEncoder::AUDIO_RATE * 4);
        }
    }
    std::filesystem::remove_all(folderPattern);
    return 0;
}
