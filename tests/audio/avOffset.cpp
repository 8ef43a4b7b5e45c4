/*
 * Compares the music stream's row clock with the moment each click left a private PulseAudio sink,
 * all on the monotonic clock. The caller makes the sink, writes a click file, then runs the
 * measurement, which opens the music on that sink, starts the recorder and the marks, and polls
 * the row while the clicks play. The recording's left channel less its right isolates the marks,
 * which fix when recorded frame 0 was heard; the right channel then gives each click's frame. Each
 * stage that fails ends the run with a reason instead of numbers.
 */
#include "avOffset.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audioFormat.h"
#include "audioPlayer.h"
#include "audioStream.h"
#include "monitorRecorder.h"
#include "referenceMarks.h"

namespace {
constexpr int RATE = audioFormat::SAMPLE_RATE;
// Must match the rate that init derives from 175 bpm and 8 rows per beat below: 175 * 8 / 60 =
// 23.33, truncated. writeClicks places the clicks by it too.
constexpr int ROWS_PER_SECOND = 23;
// Marks that place one recording agree to a frame unless frames were lost
// between them.
constexpr double MARKS_AGREE_SECONDS = 2.0 / RATE;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads until the command closes its output. A command that cannot be started gives an empty
// string, the same as one that prints nothing.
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

// One channel of the recording: the clicks under test in the right one, the
// marks alone in the left one less the right one.
std::vector<std::int32_t> channel(const std::vector<std::int16_t>& stereo, bool marks)
{
    // The difference of two 16-bit samples can reach 65535 in size, hence the 32-bit output.
    std::vector<std::int32_t> out(stereo.size() / 2);
    for (std::size_t frame = 0; frame < out.size(); ++frame)
        out[frame] = marks ? stereo[frame * 2] - stereo[frame * 2 + 1] : stereo[frame * 2 + 1];
    return out;
}

// When recorded frame 0 was heard, in monotonic seconds: every mark's onset
// in the recording is a frame whose moment the marks' own timing gives. The
// monitor's timing, good to a few milliseconds, only tells which mark an
// onset is. It fails when the marks do not place it.
Result<double> recordingFrameZero(const std::vector<std::int32_t>& marksChannel, const MonitorRecorder& recorder,
                                  const ReferenceMarks& marks)
{
    const double marksZero = marks.frameZeroHeardAt();
    const double monitorZero = recorder.frameZeroHeardAt();
    const std::vector<std::int64_t> onsets = clickOnsets(marksChannel, 0.3, CLICK_FRAMES * 4);
    // Each of these leaves the placement below without a base; with no onsets there would also be
    // no median to take.
    if (std::isnan(marksZero) || std::isnan(monitorZero) || onsets.empty() || marks.underran()) {
        return failed("the marks did not place the recording (" + std::to_string(onsets.size()) + " marks heard, "
                      + std::to_string(marks.timingReports()) + " timing reports"
                      + (marks.underran() ? ", the marks ran dry)" : ")"));
    }
    std::vector<double> placed;
    for (const std::int64_t onset : onsets) {
        const double recorded = double(onset) / RATE;
        // The nearest whole mark number. Rounding absorbs the monitor's error as long as that
        // stays under half the spacing between marks; beyond it, the onset would be taken for a
        // neighbouring mark.
        const double mark = std::round((monitorZero + recorded - marksZero) * RATE / ReferenceMarks::SPACING_FRAMES);
        // The mark's own time less the onset's offset into the recording is one estimate of when
        // frame 0 was heard.
        placed.push_back(marksZero + mark * ReferenceMarks::SPACING_FRAMES / RATE - recorded);
    }
    const auto [low, high] = std::minmax_element(placed.begin(), placed.end());
    if (*high - *low > MARKS_AGREE_SECONDS) {
        return failed("the marks disagree by " + std::to_string((*high - *low) * 1e3)
                      + " ms: the recording lost frames");
    }
    // The median; with an even count, the upper of the middle two. This reorders the estimates, so
    // it comes after the spread check has used its iterators.
    std::nth_element(placed.begin(), placed.begin() + placed.size() / 2, placed.end());
    return placed[placed.size() / 2];
}

// An empty value removes the variable rather than setting it to an empty string.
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
    const std::string index
        = commandOutput("pactl load-module module-null-sink sink_name=" + sinkName + " rate=" + std::to_string(RATE)
                        + " channels=" + std::to_string(audioFormat::CHANNELS) + " 2>/dev/null");
    // On success pactl prints the new module's index, which the destructor needs for unloading.
    // Without a leading digit, module stays -1, so ok() is false and nothing is unloaded.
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
        // Row 23 starts at frame 44100; row 100 at 191739.13, rounded to 191739. A click that
        // would run past the end is cut off there.
        const auto first = std::size_t(std::llround(double(row) * RATE / ROWS_PER_SECOND));
        for (std::size_t i = 0; i < CLICK_FRAMES && first + i < frames; ++i)
            samples[(first + i) * 2] = samples[(first + i) * 2 + 1]
                = clickSample(std::int64_t(i), ReferenceMarks::AMPLITUDE);
    }
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const bool written = sf_writef_short(file, samples.data(), sf_count_t(frames)) == sf_count_t(frames);
    // sf_close comes first in the condition so that the file is closed even after a short write.
    return sf_close(file) == 0 && written;
}

// The rows must be ascending and at least one: the last sets when polling ends, and clicks are
// matched to rows by position.
Result<AvRun> measureAvOffset(const std::string& clicks, const std::vector<int>& rows, const PrivateSink& sink,
                              const std::string& serverLatencyMs)
{
    AvRun run;
    audioPlayer::closeOutput();  // the next init opens a fresh stream on the sink
    // The environment has to be in place before init opens the output.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SINK", sink.name().c_str(), 1);
    setOrClear("PULSE_LATENCY_MSEC", serverLatencyMs);
    AudioStream& music = AudioStream::getInstance();
    music.init(clicks, 175.0, 8);
    music.waitUntilDecoded();
    unsetenv("PULSE_LATENCY_MSEC");  // the recording keeps its own
    if (music.getStreamHandle() == 0)
        return failed("the clicks did not open");
    MonitorRecorder recorder(sink.monitor());
    if (const Result<> recording = recorder.running(); !recording)
        return failed("no recording: " + recording.error().reason);
    ReferenceMarks marks(sink.name());
    if (const Result<> marking = marks.running(); !marking)
        return failed("no marks: " + marking.error().reason);
    // The output runs from init; a second lets the server settle and report.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<std::pair<double, double>> polls;  // (monotonic seconds, row)
    // Five rows, about 0.22 s, past the last click, so that the polls lie on both sides of its
    // row.
    const double lastRow = rows.back() + 5.0;
    const double playedAt = steadySeconds();
    music.play();
    // The time limit ends the loop if the clock stalls; a row not reached by then is reported as a
    // failure further down.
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
    marks.stop();

    const std::vector<std::int16_t> recorded = recorder.samples();
    const Result<double> placed = recordingFrameZero(channel(recorded, true), recorder, marks);
    if (!placed)
        return failed(placed.error());
    const double frameZero = *placed;
    run.monitorErrorMs = (recorder.frameZeroHeardAt() - frameZero) * 1e3;
    const std::vector<std::int64_t> onsets = clickOnsets(channel(recorded, false), 0.3, RATE / 4);
    // Onset i is taken to be row i's click, so one missing or extra click would shift the pairing.
    if (onsets.size() != rows.size())
        return failed("heard " + std::to_string(onsets.size()) + " clicks");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double heard = frameZero + double(onsets[i]) / RATE;
        double reported = NAN;
        // Finds the first pair of polls in which the clock advanced to the row or past it, and
        // interpolates between them. With row 99.8 at 10.000 s and 100.2 at 10.020 s, row 100 was
        // reported at 10.010 s. Requiring an advance also avoids dividing by zero when two polls
        // read the same row.
        for (std::size_t p = 1; p < polls.size() && std::isnan(reported); ++p) {
            const auto [before, rowBefore] = polls[p - 1];
            const auto [after, rowAfter] = polls[p];
            if (rowAfter >= rows[i] && rowAfter > rowBefore)
                reported = before + (rows[i] - rowBefore) / (rowAfter - rowBefore) * (after - before);
        }
        if (std::isnan(reported))
            return failed("the clock never reached row " + std::to_string(rows[i]));
        run.offsetsMs.push_back((reported - heard) * 1e3);
        // Takes off the first click's own place in the music: at row 23, 1000 ms.
        if (i == 0)
            run.playToSoundMs = (heard - playedAt) * 1e3 - 1e3 * rows[0] / ROWS_PER_SECOND;
    }
    return run;
}
