// How far the music clock's rows lie from the sound a real sound server sends
// out: clicks at rows 23, 46 and 69 through SDL's PulseAudio output into a
// private null sink, three runs each with the server's own buffering and with
// the server asked to hold 60 ms (as desktop servers often do). Positive: the
// picture shows a row after it is heard. What was heard when is placed by
// marks whose timing the server keeps; how far the monitor's own timing would
// have misplaced it is shown beside. Run it under tools/with-sound-server.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "avOffset.h"

int main()
{
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "no sound server: run under tools/with-sound-server\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    PrivateSink sink;
    char dir[] = "/tmp/kelvane-av-XXXXXX";
    if (!sink.ok() || !mkdtemp(dir)) {
        std::fprintf(stderr, "no private sink or no temporary folder\n");
        return 1;
    }
    const std::string clicks = std::string(dir) + "/clicks.wav";
    const std::vector<int> rows{23, 46, 69};
    if (!writeClicks(clicks, rows, 4.0))
        return 1;
    struct Case {
        const char* what;
        const char* latencyMs;
    };
    bool measured = true;
    for (const Case& c : {Case{"server's own buffering", ""}, Case{"server holding 60 ms", "60"}}) {
        std::vector<double> offsets;
        double queued = 0.0;
        std::vector<double> monitorErrors;
        for (int run = 0; run < 3; ++run) {
            const Result<AvRun> attempt = measureAvOffset(clicks, rows, sink, c.latencyMs);
            if (!attempt) {
                std::fprintf(stderr, "%s: %s\n", c.what, attempt.error().reason.c_str());
                continue;
            }
            const AvRun& result = *attempt;
            offsets.insert(offsets.end(), result.offsetsMs.begin(), result.offsetsMs.end());
            queued = result.outputDelayMs;
            monitorErrors.push_back(result.monitorErrorMs);
        }
        if (offsets.empty()) {
            measured = false;
            continue;
        }
        std::sort(offsets.begin(), offsets.end());
        const double worst = std::max(std::abs(offsets.front()), std::abs(offsets.back()));
        std::sort(monitorErrors.begin(), monitorErrors.end());
        std::printf("A/V offset, %-24s median %6.1f ms, worst %6.1f ms (%zu clicks; counted %.1f ms queued; "
                    "the monitor's timing %.1f ms late)\n",
                    c.what, offsets[offsets.size() / 2], worst, offsets.size(), queued,
                    monitorErrors[monitorErrors.size() / 2]);
    }
    std::remove(clicks.c_str());
    rmdir(dir);
    return measured ? 0 : 1;
}
