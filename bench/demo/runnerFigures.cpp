// Start-up time and peak memory of the real runner, measured from outside as
// a user sees them: from process start to the window, and to the first
// picture on screen; then the runner's peak resident memory after it has
// played for a while, and in the same run that of a bare full-screen window
// with one HDR target (bareWindow), so the runner's own memory shows as the
// difference. Run it from the folder the demo should run in (e.g. demo/)
// through tools/with-display.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "process.h"
#include "xDisplay.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The high-water mark of the process's resident memory, in KiB.
long peakResidentKib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
}

int main()
{
    const auto start = Clock::now();
    Process runner({KELVANE_BINARY}, {".", {{"SDL_AUDIODRIVER", "dummy"}}});
    auto window = waitForWindow("Kelvane", 30s);
    if (!window) {
        std::fprintf(stderr, "the runner opened no window\n%s", runner.standardError().c_str());
        return 1;
    }
    const double toWindow = millisecondsSince(start);

    double toPicture = -1.0;
    while (toPicture < 0.0 && Clock::now() - start < 60s) {
        // The shot shows the screen as it was when asked for: a full-screen
        // grab takes tens of milliseconds more, which is not the runner's.
        const double askedAt = millisecondsSince(start);
        Screenshot shot = grabScreen();
        if (shot.nonBlackCount() > shot.pixels.size() / 10)
            toPicture = askedAt;
    }
    xdotool("key p");  // let the music and the spectrum run, as in a real showing
    std::this_thread::sleep_for(10s);
    const long peakKib = peakResidentKib(runner.processId());
    xdotool("key Escape");
    auto status = runner.waitForExit(10s);

    long bareKib = -1;
    {
        Process bare({BARE_WINDOW_BINARY}, {".", {}});
        if (waitForWindow("Bare window", 30s)) {
            std::this_thread::sleep_for(3s);
            bareKib = peakResidentKib(bare.processId());
            xdotool("key Escape");
            bare.waitForExit(10s);
        }
    }

    std::printf("start to window:         %8.0f ms\n", toWindow);
    std::printf("start to first picture:  %8.0f ms\n", toPicture);
    std::printf("peak resident memory:    %8.1f MiB (after 10 s of playing)\n", peakKib / 1024.0);
    std::printf("bare window peak memory: %8.1f MiB (full-screen window, one HDR target)\n", bareKib / 1024.0);
    std::printf("runner's own memory:     %8.1f MiB (the difference)\n", (peakKib - bareKib) / 1024.0);
    std::printf("exit status:             %8d\n", status ? *status : -1);
    return status && *status == 0 && bareKib > 0 ? 0 : 1;
}
