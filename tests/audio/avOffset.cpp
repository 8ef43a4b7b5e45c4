#include "avOffset.h"

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audioPlayer.h"
#include "audioStream.h"
#include "monitorRecorder.h"

namespace {
constexpr int RATE = 44100;
constexpr int ROWS_PER_SECOND = 23;
constexpr int CLICK_FRAMES = RATE / 500;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

void setOrClear(const char* name, const std::string& value)
{
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}
}  // namespace

PrivateSink::PrivateSink() : sinkName("kelvane_av_" + std::to_string(getpid()))
{
    const std::string index = commandOutput("pactl load-module module-null-sink sink_name=" + sinkName
                                            + " rate=44100 channels=2 2>/dev/null");
    if (!index.empty() && std::isdigit(static_cast<unsigned char>(index[0])))
        module = std::atoi(index.c_str());
}

PrivateSink::~PrivateSink()
{
    if (module >= 0)
        commandOutput("pactl unload-module " + std::to_string(module) + " 2>/dev/null");
}

bool writeClicks(const std::string& path, const std::vector<int>& rows, double seconds)
{
    const auto frames = std::size_t(std::lround(seconds * RATE));
    std::vector<short> samples(frames * 2, 0);
    for (int row : rows) {
        const auto first = std::size_t(std::llround(double(row) * RATE / ROWS_PER_SECOND));
        for (std::size_t i = 0; i < CLICK_FRAMES && first + i < frames; ++i) {
            const short value = (i / 11) % 2 ? -30000 : 30000;  // a square wave of about 2 kHz
            samples[(first + i) * 2] = samples[(first + i) * 2 + 1] = value;
        }
    }
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const bool written = sf_writef_short(file, samples.data(), sf_count_t(frames)) == sf_count_t(frames);
    return sf_close(file) == 0 && written;
}

AvRun measureAvOffset(const std::string& clicks, const std::vector<int>& rows, const PrivateSink& sink,
                      const std::string& serverLatencyMs)
{
    AvRun run;
    audioPlayer::closeOutput();  // the next init opens a fresh stream on the sink
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SINK", sink.name().c_str(), 1);
    setOrClear("PULSE_LATENCY_MSEC", serverLatencyMs);
    AudioStream& music = AudioStream::getInstance();
    music.init(clicks, 175.0, 8);
    music.waitUntilDecoded();
    unsetenv("PULSE_LATENCY_MSEC");  // the recording keeps its own
    if (music.getStreamHandle() == 0) {
        run.error = "the clicks did not open";
        return run;
    }
    MonitorRecorder recorder(sink.monitor());
    if (!recorder.ok()) {
        run.error = "no recording: " + recorder.error();
        return run;
    }
    // The output runs from init; a second lets the server settle and report.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<std::pair<double, double>> polls;  // (monotonic seconds, row)
    const double lastRow = rows.back() + 5.0;
    const double playedAt = steadySeconds();
    music.play();
    while (steadySeconds() - playedAt < 15.0) {
        const double row = music.getRow();
        polls.emplace_back(steadySeconds(), row);
        if (row > lastRow)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    run.outputDelayMs = audioPlayer::outputDelay() * 1e3;
    music.stop();
    recorder.stop();

    const std::vector<std::int64_t> onsets = clickOnsets(recorder.samples(), 0.3, RATE / 4);
    const double frameZero = recorder.frameZeroHeardAt();
    if (onsets.size() != rows.size() || std::isnan(frameZero)) {
        run.error = "heard " + std::to_string(onsets.size()) + " clicks with "
            + std::to_string(recorder.timingReports()) + " timing reports";
        return run;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double heard = frameZero + double(onsets[i]) / RATE;
        double reported = NAN;
        for (std::size_t p = 1; p < polls.size() && std::isnan(reported); ++p) {
            const auto [before, rowBefore] = polls[p - 1];
            const auto [after, rowAfter] = polls[p];
            if (rowAfter >= rows[i] && rowAfter > rowBefore)
                reported = before + (rows[i] - rowBefore) / (rowAfter - rowBefore) * (after - before);
        }
        if (std::isnan(reported)) {
            run.error = "the clock never reached row " + std::to_string(rows[i]);
            return run;
        }
        run.offsetsMs.push_back((reported - heard) * 1e3);
        if (i == 0)
            run.playToSoundMs = (heard - playedAt) * 1e3 - 1e3 * rows[0] / ROWS_PER_SECOND;
    }
    return run;
}
