#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audioDecoder.h"
#include "audioPlayer.h"
#include "process.h"
#include "reportCapture.h"
#include "soundFixture.h"
#include "spectrumAnalyser.h"

using namespace audioPlayer;
using Clock = std::chrono::steady_clock;

namespace {
constexpr double BIN_HZ = double(OUTPUT_RATE) / (2 * SPECTRUM_SIZE);
// A rate other than the output's, for files that must be resampled.
constexpr int RESAMPLED_RATE = 48000;
constexpr std::uint64_t END = ~std::uint64_t(0);

double seconds(std::uint64_t bytes)
{
    return bytesToSeconds(bytes);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

int peakBin(const std::vector<float>& bins)
{
    return int(std::max_element(bins.begin(), bins.end()) - bins.begin());
}

// Chooses SDL's output driver for one test.
class ScopedDriver {
public:
    explicit ScopedDriver(const char* driver)
    {
        const char* chosen = std::getenv("SDL_AUDIODRIVER");
        previous = chosen ? chosen : "";
        setenv("SDL_AUDIODRIVER", driver, 1);
    }
    ~ScopedDriver() { setenv("SDL_AUDIODRIVER", previous.c_str(), 1); }

private:
    std::string previous;
};

class AudioPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        useSilentOutputUnlessChosen();
        ASSERT_TRUE(openOutput());
    }
    void TearDown() override { closeOutput(); }

    TempDir dir;
};
}  // namespace

struct FormatCase {
    const char* name;
    int format;
    int rate;
    int channels;
    bool mp3;  // written as WAV, then encoded with lame
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodedFormat : public AudioPlayer, public ::testing::WithParamInterface<FormatCase> {};

// Every file comes out as 44,100 Hz stereo, exactly as long as it is (also
// when resampled), with its content: two seconds of 1 kHz at half scale peak
// at bin 46 at about half height.
TEST_P(DecodedFormat, DecodesToTheOutputLayoutWithItsLengthAndContent)
{
    const FormatCase& c = GetParam();
    const std::string source = dir.file(c.mp3 ? "source.wav" : std::string("tone.") + c.name);
    ASSERT_TRUE(writeSound(source, c.format, c.rate, c.channels, {{2.0, 1000.0, 0.5}}));
    std::string path = source;
    if (c.mp3) {
        path = dir.file("tone.mp3");
        ASSERT_TRUE(encodeMp3(source, path));
    }
    const StreamHandle stream = openStream(path.c_str());
    ASSERT_NE(stream, 0u);

    seek(stream, END);
    const std::int64_t frames = std::int64_t(position(stream) / BYTES_PER_FRAME);
    EXPECT_EQ(frames, 2 * OUTPUT_RATE);

    seek(stream, secondsToBytes(1.0));
    std::vector<float> bins(SPECTRUM_SIZE);
    spectrum(stream, bins.data());
    EXPECT_EQ(peakBin(bins), int(std::lround(1000.0 / BIN_HZ)));
    EXPECT_NEAR(bins[peakBin(bins)], 0.45, 0.08);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodedFormat,
    ::testing::Values(FormatCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, OUTPUT_RATE, audioFormat::CHANNELS, false},
                      FormatCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, OUTPUT_RATE, 1, false},
                      FormatCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, RESAMPLED_RATE, 2, false},
                      FormatCase{"wav48k", SF_FORMAT_WAV | SF_FORMAT_FLOAT, RESAMPLED_RATE, 1, false},
                      FormatCase{"mp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, OUTPUT_RATE, audioFormat::CHANNELS, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPlayer, RefusesFilesThatAreMissingOrNotSound)
{
    writeFile(dir.file("notes.txt"), "not a sound file\n");
    ASSERT_TRUE(writeNativeWav(dir.file("empty.wav"), {}));
    for (const std::string& path : {dir.file("missing.mp3"), dir.file("notes.txt"), dir.file("empty.wav")})
        EXPECT_EQ(openStream(path.c_str()), 0u) << path;
}

TEST_F(AudioPlayer, ConvertsBetweenSecondsAndBytesToTheFrame)
{
    EXPECT_EQ(secondsToBytes(1.0), 176400u);
    EXPECT_EQ(secondsToBytes(100.0 / 23.0), 191739u * BYTES_PER_FRAME);  // 191739.13 frames
    EXPECT_EQ(secondsToBytes(-1.0), 0u);
    EXPECT_DOUBLE_EQ(bytesToSeconds(176400), 1.0);
    EXPECT_DOUBLE_EQ(bytesToSeconds(176403), 1.0);  // a partial frame is not yet heard
}

// Until the output runs nothing is pulled, so the stream is stalled and the
// clock stands; started, it plays on from where it stood.
TEST_F(AudioPlayer, PlayingBeforeTheOutputStartsIsStalledAndStandsStill)
{
    ASSERT_TRUE(writeNativeWav(dir.file("tone.wav"), {{3.0, 440.0, 0.5}}));
    const StreamHandle stream = openStream(dir.file("tone.wav").c_str());
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(state(stream), StreamState::stopped);
    seek(stream, secondsToBytes(1.0));
    play(stream, false);
    EXPECT_EQ(state(stream), StreamState::stalled);
    sleepSeconds(0.2);
    EXPECT_EQ(position(stream), secondsToBytes(1.0));

    startOutput();
    EXPECT_EQ(state(stream), StreamState::playing);
    sleepSeconds(0.3);
    EXPECT_GT(seconds(position(stream)), 1.1);
}

TEST_F(AudioPlayer, PlayingToTheEndStopsThereAndPlayingAgainStartsOver)
{
    ASSERT_TRUE(writeNativeWav(dir.file("short.wav"), {{0.3, 440.0, 0.5}}));
    const StreamHandle stream = openStream(dir.file("short.wav").c_str());
    ASSERT_NE(stream, 0u);
    startOutput();
    play(stream, false);
    const auto start = Clock::now();
    while (state(stream) == StreamState::playing && secondsSince(start) < 10.0)
        sleepSeconds(0.01);
    EXPECT_EQ(state(stream), StreamState::stopped);
    EXPECT_EQ(position(stream), std::uint64_t(0.3 * OUTPUT_RATE) * BYTES_PER_FRAME);

    seek(stream, secondsToBytes(0.1));  // an ended stream stays stopped when moved
    EXPECT_EQ(state(stream), StreamState::stopped);
    EXPECT_EQ(position(stream), secondsToBytes(0.1));

    seek(stream, END);
    play(stream, false);
    EXPECT_EQ(state(stream), StreamState::playing);
    EXPECT_EQ(position(stream), 0u);
}

// A freed handle names nothing any more, not even the next stream opened.
TEST_F(AudioPlayer, FreedHandleReachesNoStream)
{
    ASSERT_TRUE(writeNativeWav(dir.file("tone.wav"), {{2.0, 1000.0, 0.5}}));
    const StreamHandle first = openStream(dir.file("tone.wav").c_str());
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(freeStream(first));
    EXPECT_FALSE(freeStream(first));

    const StreamHandle second = openStream(dir.file("tone.wav").c_str());
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    seek(first, secondsToBytes(1.0));
    startOutput();
    play(first, false);
    EXPECT_EQ(state(second), StreamState::stopped);
    EXPECT_EQ(position(second), 0u);

    std::vector<float> bins(SPECTRUM_SIZE, 7.0f);
    spectrum(first, bins.data());
    EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
    EXPECT_EQ(position(first), 0u);
}

class ClockOn : public AudioPlayer, public ::testing::WithParamInterface<const char*> {};

// Polled every few milliseconds, a clock that counts whole device buffers
// stands still for most polls and then jumps about 23 ms; a smooth one moves
// with the wall clock at every poll. It never goes back and never stops, on
// SDL's silent output as through a sound server (whose latency answers must
// not move it either).
TEST_P(ClockOn, ClockMovesWithTheWallClockBetweenRefills)
{
    if (std::string(GetParam()) == "pulseaudio" && !std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no sound server: run under tools/with-sound-server";
    closeOutput();
    ScopedDriver driver(GetParam());
    ASSERT_TRUE(openOutput());
    // As the runner does: the output runs from the start, and a server's idle
    // null sink first finishes the block of up to 2 s it was playing.
    startOutput();
    sleepSeconds(std::string(GetParam()) == "pulseaudio" ? 2.5 : 0.0);
    ASSERT_TRUE(writeNativeWav(dir.file("long.wav"), {{8.0, 440.0, 0.5}}));
    const StreamHandle stream = openStream(dir.file("long.wav").c_str());
    ASSERT_NE(stream, 0u);
    play(stream, false);
    sleepSeconds(0.1);

    std::vector<double> errors;
    double longestStand = 0.0;
    auto lastTime = Clock::now();
    auto lastMove = lastTime;
    double lastAudio = seconds(position(stream));
    const double firstAudio = lastAudio;
    while (secondsSince(lastMove) < 2.0 && lastAudio - firstAudio < 2.0) {
        sleepSeconds(0.004);
        const auto now = Clock::now();
        const double audio = seconds(position(stream));
        ASSERT_GE(audio, lastAudio) << "the clock went back";
        errors.push_back(std::abs((audio - lastAudio) - std::chrono::duration<double>(now - lastTime).count()));
        if (audio > lastAudio)
            lastMove = now;
        longestStand = std::max(longestStand, std::chrono::duration<double>(now - lastMove).count());
        lastTime = now;
        lastAudio = audio;
    }
    EXPECT_GE(lastAudio - firstAudio, 2.0) << "the clock stopped";
    EXPECT_LT(longestStand, 0.5);  // room for a loaded machine that starves the audio thread
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.0015) << "median error per poll, in seconds";
}

INSTANTIATE_TEST_SUITE_P(Outputs, ClockOn, ::testing::Values("dummy", "pulseaudio"));

// No device must not end the demo: the layer plays on SDL's silent output,
// says so once, and its clock runs as with sound.
TEST_F(AudioPlayer, FallsBackToSilentOutputWhenNoDeviceOpens)
{
    closeOutput();
    ScopedDriver noDevice("no-such-driver");
    ReportCapture said;
    const bool opened = openOutput();
    EXPECT_EQ(said.reported(),
              (std::vector<ReportCapture::Line>{{Severity::warning, "[audio] no audio device, playing silently"}}));
    ASSERT_TRUE(opened);

    ASSERT_TRUE(writeNativeWav(dir.file("tone.wav"), {{3.0, 440.0, 0.5}}));
    const StreamHandle stream = openStream(dir.file("tone.wav").c_str());
    ASSERT_NE(stream, 0u);
    startOutput();
    play(stream, false);
    const auto start = Clock::now();
    sleepSeconds(1.0);
    EXPECT_NEAR(seconds(position(stream)), secondsSince(start), 0.4);  // a loaded machine may starve the output
}

// On a machine without a sound card ALSA prints a screenful of its own lines
// while SDL probes it; whether ALSA opens or not, none of them may show.
TEST_F(AudioPlayer, KeepsAlsaProbingOffStandardError)
{
    closeOutput();
    ScopedDriver alsa("alsa");
    ReportCapture said;  // our own line of a failed probe is not what this is about
    testing::internal::CaptureStderr();
    const bool opened = openOutput();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened);
    EXPECT_EQ(errors, "");
}

// A program that only reads the music (no output device) decodes the same
// samples the stream plays, and its analysis at a frame is the live
// spectrum at that frame.
TEST_F(AudioPlayer, DecodesAndAnalysesOfflineAsTheStreamPlays)
{
    const std::string path = dir.file("tones.wav");
    ASSERT_TRUE(
        writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, RESAMPLED_RATE, 1, {{1.0, 440.0, 0.5}, {1.0, 3000.0, 0.8}}));
    const StreamHandle stream = openStream(path.c_str());
    ASSERT_NE(stream, 0u);
    const std::uint64_t at = secondsToBytes(1.5);
    seek(stream, at);
    std::vector<float> live(SPECTRUM_SIZE);
    spectrum(stream, live.data());
    closeOutput();

    const Result<std::vector<std::int16_t>> decoded = decodeFile(path.c_str());
    ASSERT_TRUE(decoded);
    const std::vector<std::int16_t>& samples = *decoded;
    const std::int64_t frames = std::int64_t(samples.size() / 2);
    EXPECT_EQ(frames, 2 * OUTPUT_RATE);
    SpectrumAnalyser analyser;
    std::vector<float> offline(SPECTRUM_SIZE);
    analyser.analyse(samples.data(), frames, std::int64_t(at / BYTES_PER_FRAME), offline.data());
    EXPECT_EQ(offline, live);
    EXPECT_EQ(peakBin(offline), int(std::lround(3000.0 / BIN_HZ)));

    EXPECT_FALSE(decodeFile(dir.file("missing.wav").c_str()));
}
