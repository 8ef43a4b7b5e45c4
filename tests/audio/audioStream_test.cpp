#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audioFormat.h"
#include "audioPlayer.h"
#include "audioStream.h"
#include "process.h"
#include "reportCapture.h"
#include "soundFixture.h"

// AudioStream is one instance per process: every test initialises it afresh,
// which releases the stream the test before it left.

using Clock = std::chrono::steady_clock;

namespace {
constexpr int ROWS_PER_SECOND = 23;  // 175 beats per minute at 8 rows per beat, truncated

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Music : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useSilentOutputUnlessChosen();
        dir = std::make_unique<TempDir>();
        ASSERT_TRUE(writeNativeWav(dir->file("music.wav"), {{20.0, 220.0, 0.3}}));
        ASSERT_TRUE(encodeMp3(dir->file("music.wav"), musicPath()));
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::string musicPath() { return dir->file("music.mp3"); }

    void SetUp() override
    {
        music.init(musicPath(), 175.0, 8);
        music.waitUntilDecoded();
        handle = music.getStreamHandle();
        ASSERT_NE(handle, 0u);
    }

    // The row after playing for about `seconds`, and how long that really was.
    std::pair<double, double> playFor(double seconds)
    {
        const auto start = Clock::now();
        music.play();
        sleepSeconds(seconds);
        return {music.getRow(), secondsSince(start)};
    }

    static inline std::unique_ptr<TempDir> dir;
    AudioStream& music = AudioStream::getInstance();
    std::uint32_t handle = 0;
};

// The clock lags the wall clock by the output's latency, a buffer or two on
// a quiet machine. On a loaded one the audio thread may not run for a few
// hundred milliseconds, and SDL's silent output then really falls behind.
constexpr double LATE_ROWS = 0.4 * ROWS_PER_SECOND;
constexpr double EARLY_ROWS = 0.03 * ROWS_PER_SECOND;
}  // namespace

struct RateCase {
    double bpm;
    int rowsPerBeat;
    int rowRate;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.bpm << " bpm, " << c.rowsPerBeat << " rows per beat";
}

class RowRate : public Music, public ::testing::WithParamInterface<RateCase> {};

// Row `rate` lies exactly one second in: a rate of 23.33 would land at 0.986 s.
TEST_P(RowRate, TruncatesToWholeRowsPerSecond)
{
    const RateCase& c = GetParam();
    music.init(musicPath(), c.bpm, c.rowsPerBeat);
    music.waitUntilDecoded();
    const std::uint32_t stream = music.getStreamHandle();
    music.setRow(c.rowRate);
    EXPECT_EQ(audioPlayer::position(stream), audioPlayer::secondsToBytes(1.0));
    EXPECT_DOUBLE_EQ(music.getRow(), double(c.rowRate));
}

INSTANTIATE_TEST_SUITE_P(Tempi, RowRate,
                         ::testing::Values(RateCase{175.0, 8, 23}, RateCase{120.0, 4, 8}, RateCase{100.0, 3, 5},
                                           RateCase{61.0, 1, 1}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rowRate); });

TEST_F(Music, StandsAtRowZeroUntilPlayed)
{
    EXPECT_EQ(music.getRow(), 0.0);
    EXPECT_FALSE(music.isPlaying());
    sleepSeconds(0.2);
    EXPECT_EQ(music.getRow(), 0.0);
}

TEST_F(Music, OneSecondOfPlayingIsAboutRow23)
{
    const auto [row, elapsed] = playFor(1.0);
    EXPECT_TRUE(music.isPlaying());
    EXPECT_GE(row, ROWS_PER_SECOND * elapsed - LATE_ROWS);
    EXPECT_LE(row, ROWS_PER_SECOND * elapsed + EARLY_ROWS);
}

TEST_F(Music, PauseThenPlayGoesOnFromThePausedRow)
{
    playFor(0.5);
    music.pause();
    const double paused = music.getRow();
    EXPECT_FALSE(music.isPlaying());
    EXPECT_GT(paused, 0.0);
    sleepSeconds(0.3);
    EXPECT_EQ(music.getRow(), paused);

    const auto [row, elapsed] = playFor(0.5);
    EXPECT_GE(row, paused + ROWS_PER_SECOND * elapsed - LATE_ROWS);
    EXPECT_LE(row, paused + ROWS_PER_SECOND * elapsed + EARLY_ROWS);
}

TEST_F(Music, StopThenPlayStartsFromRowZero)
{
    playFor(0.5);
    music.stop();
    const double stopped = music.getRow();
    EXPECT_FALSE(music.isPlaying());
    sleepSeconds(0.2);
    EXPECT_EQ(music.getRow(), stopped);

    music.play();
    EXPECT_EQ(music.getRow(), 0.0);
    EXPECT_TRUE(music.isPlaying());
}

// A row chosen after a stop, by the editor or by the program, is where the
// next play starts; only a stop with no seek after it restarts from row 0.
TEST_F(Music, SeekAfterStopIsWhereTheNextPlayStarts)
{
    using Seek = void (*)(AudioStream&, std::uint32_t&, int);
    const Seek seeks[] = {[](AudioStream&, std::uint32_t& h, int row) { AudioStream::setStreamRow(&h, row); },
                          [](AudioStream& m, std::uint32_t&, int row) { m.setRow(row); }};
    for (Seek seek : seeks) {
        playFor(0.3);
        music.stop();
        seek(music, handle, 200);
        music.play();
        EXPECT_GE(music.getRow(), 199.0);
        EXPECT_LT(music.getRow(), 200.0 + ROWS_PER_SECOND);
        EXPECT_TRUE(music.isPlaying());
    }
}

// The editor resumes a stopped stream where it stands, and the restart the
// stop armed waits for the next play from the keyboard.
TEST_F(Music, EditorResumeAfterStopContinuesAndTheNextPlayRestarts)
{
    playFor(0.5);
    music.stop();
    const double stopped = music.getRow();
    AudioStream::pauseStream(&handle, 0);
    EXPECT_EQ(AudioStream::isStreamPlaying(&handle), 1);
    EXPECT_EQ(music.getRow(), stopped);
    sleepSeconds(0.5);
    EXPECT_GT(music.getRow(), stopped + 0.25 * ROWS_PER_SECOND);

    music.play();
    EXPECT_LT(music.getRow(), 0.5);
    EXPECT_TRUE(music.isPlaying());
}

// The editor may resume the music before a key ever started it.
TEST_F(Music, EditorResumeStartsMusicThatNeverPlayed)
{
    AudioStream::pauseStream(&handle, 0);
    EXPECT_EQ(AudioStream::isStreamPlaying(&handle), 1);
    sleepSeconds(0.5);
    EXPECT_GT(music.getRow(), 0.25 * ROWS_PER_SECOND);
}

class SeekWhile : public Music, public ::testing::WithParamInterface<bool> {};

TEST_P(SeekWhile, SetStreamRowLandsOnTheRowAndKeepsTheState)
{
    const bool playing = GetParam();
    if (playing)
        playFor(0.3);
    AudioStream::setStreamRow(&handle, 100);
    EXPECT_NEAR(music.getRow(), 100.0, 0.01);  // 100/23 s falls between two frames
    EXPECT_EQ(AudioStream::isStreamPlaying(&handle), playing ? 1 : 0);

    const auto start = Clock::now();
    sleepSeconds(0.5);
    const double expected = 100.0 + (playing ? ROWS_PER_SECOND * secondsSince(start) : 0.0);
    EXPECT_GE(music.getRow(), expected - (playing ? LATE_ROWS : 0.01));
    EXPECT_LE(music.getRow(), expected + EARLY_ROWS);
    EXPECT_EQ(AudioStream::isStreamPlaying(&handle), playing ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(PausedOrPlaying, SeekWhile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Playing" : "Paused"; });

TEST_F(Music, AnyNonZeroPauseFlagPauses)
{
    for (int flag : {1, -1, 2, INT_MAX, INT_MIN}) {
        AudioStream::pauseStream(&handle, 0);
        sleepSeconds(0.1);
        AudioStream::pauseStream(&handle, flag);
        EXPECT_EQ(AudioStream::isStreamPlaying(&handle), 0) << flag;
        const double paused = music.getRow();
        sleepSeconds(0.1);
        EXPECT_EQ(music.getRow(), paused) << flag;
    }
}

// Without music the demo still runs: the message names the file, the row
// stays 0 whatever the transport does, and the spectrum is silent.
TEST_F(Music, MissingOrUndecodableFileSaysSoAndRunsOnAtRowZero)
{
    writeFile(dir->file("notes.txt"), "not music\n");
    for (const std::string& path : {dir->file("missing.mp3"), dir->file("notes.txt")}) {
        ReportCapture said;
        music.init(path, 175.0, 8);
        music.waitUntilDecoded();
        EXPECT_EQ(said.reported(),
                  (std::vector<ReportCapture::Line>{{Severity::warning, "[audio] error opening stream from " + path}}));
        EXPECT_EQ(music.getStreamHandle(), 0u);
        music.play();
        music.setRow(100);
        sleepSeconds(0.1);
        EXPECT_EQ(music.getRow(), 0.0);
        EXPECT_FALSE(music.isPlaying());
        std::vector<float> bins(1024, 7.0f);
        music.getFFT(bins.data());
        EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
        EXPECT_EQ(*std::min_element(bins.begin(), bins.end()), 0.0f);
    }
}

struct SlowRate {
    const char* name;
    double bpm;
    int rowsPerBeat;
};

void PrintTo(const SlowRate& c, std::ostream* os)
{
    *os << c.name;
}

class TooSlow : public Music, public ::testing::WithParamInterface<SlowRate> {};

// Seeking divides by the row rate, so a rate that truncates to 0 (or below)
// is refused: one line, no music, row 0.
TEST_P(TooSlow, RowRateBelowOneIsRefusedAndTheRowStaysZero)
{
    ReportCapture said;
    music.init(musicPath(), GetParam().bpm, GetParam().rowsPerBeat);
    ASSERT_EQ(said.reported().size(), 1u) << said.text();
    EXPECT_TRUE(said.reported()[0].text.starts_with("[audio] refusing a row rate below 1")) << said.text();
    EXPECT_EQ(said.reported()[0].severity, Severity::warning);
    music.setRow(100);
    music.play();
    sleepSeconds(0.1);
    EXPECT_EQ(music.getRow(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Tempi, TooSlow,
                         ::testing::Values(SlowRate{"Bpm59", 59.0, 1}, SlowRate{"ZeroBpm", 0.0, 8},
                                           SlowRate{"ZeroRowsPerBeat", 175.0, 0}, SlowRate{"NegativeBpm", -175.0, 8},
                                           SlowRate{"NotANumber", std::nan(""), 8}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Moment {
    const char* name;
    int row;
    double peak;  // expected magnitude at bin 46; 0 for silence
    double tolerance;
};

void PrintTo(const Moment& m, std::ostream* os)
{
    *os << "row " << m.row;
}

class SpectrumAt : public Music, public ::testing::WithParamInterface<Moment> {};

// One second each of silence, a full-scale sine at the centre of bin 46
// (990.5 Hz) and a full-scale 1 kHz sine. Paused where the editor put it, the
// spectrum is that of the moment: silence, a peak of 1.0, and a 1 kHz peak a
// little lower for lying between two bins.
TEST_P(SpectrumAt, IsThatOfTheAudibleMoment)
{
    const Moment& moment = GetParam();
    const double binCentre = 46.0 * audioFormat::SAMPLE_RATE / audioFormat::FFT_SIZE;
    const std::string path = dir->file("moments.wav");
    ASSERT_TRUE(writeNativeWav(path, {{1.0, 0.0, 0.0}, {1.0, binCentre, 1.0}, {1.0, 1000.0, 1.0}}));
    music.init(path, 175.0, 8);
    music.waitUntilDecoded();
    std::uint32_t stream = music.getStreamHandle();
    AudioStream::setStreamRow(&stream, moment.row);

    std::vector<float> bins(1024);
    music.getFFT(bins.data());
    const auto peak = std::max_element(bins.begin(), bins.end());
    if (moment.peak == 0.0) {
        EXPECT_LT(*peak, 1e-4f);
        return;
    }
    EXPECT_EQ(peak - bins.begin(), 46);
    EXPECT_NEAR(*peak, moment.peak, moment.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Moments, SpectrumAt,
                         ::testing::Values(Moment{"Silence", 12, 0.0, 0.0}, Moment{"BinCentredSine", 35, 1.0, 0.02},
                                           Moment{"OneKilohertz", 58, 0.88, 0.04}),
                         [](const auto& info) { return std::string(info.param.name); });

// Playing, the spectrum moves with the music: silence first, then the sine
// once the clock is well inside its second.
TEST_F(Music, SpectrumFollowsTheMusicWhilePlaying)
{
    const std::string path = dir->file("silenceThenSine.wav");
    ASSERT_TRUE(writeNativeWav(path, {{1.0, 0.0, 0.0}, {1.0, 1000.0, 1.0}}));
    music.init(path, 175.0, 8);
    music.waitUntilDecoded();
    music.play();
    std::vector<float> bins(1024);
    bool heardSilence = false, heardSine = false;
    const auto start = Clock::now();
    while (!heardSine && secondsSince(start) < 10.0) {
        const double before = music.getRow();
        music.getFFT(bins.data());
        const double after = music.getRow();
        const float peak = *std::max_element(bins.begin(), bins.end());
        if (after < 0.9 * ROWS_PER_SECOND) {  // the window still lies in the silence
            EXPECT_LT(peak, 1e-4f) << "row " << after;
            heardSilence = true;
        } else if (before > 1.1 * ROWS_PER_SECOND && after < 1.9 * ROWS_PER_SECOND) {
            EXPECT_EQ(std::max_element(bins.begin(), bins.end()) - bins.begin(), 46) << "row " << before;
            EXPECT_GT(peak, 0.8f);
            heardSine = true;
        }
        sleepSeconds(0.016);
    }
    EXPECT_TRUE(heardSilence);
    EXPECT_TRUE(heardSine);
}

// The music decodes on a thread of its own while a program goes on with its
// start-up; what the keys and the editor ask meanwhile waits for it. A minute and a half of MP3 takes long enough to
// decode that every request below reaches a stream still decoding.
class DecodingMusic : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useSilentOutputUnlessChosen();
        dir = std::make_unique<TempDir>();
        ASSERT_TRUE(writeNativeWav(dir->file("long.wav"), {{90.0, 220.0, 0.3}}));
        ASSERT_TRUE(encodeMp3(dir->file("long.wav"), dir->file("long.mp3")));
    }
    static void TearDownTestSuite() { dir.reset(); }

    // Until decoded: row 0, not playing, a silent spectrum. Returns how many
    // times it looked.
    int whileDecoding()
    {
        int looks = 0;
        std::vector<float> bins(1024);
        while (music.isLoading()) {
            EXPECT_EQ(music.getRow(), 0.0);
            EXPECT_FALSE(music.isPlaying());
            music.getFFT(bins.data());
            EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
            ++looks;
            sleepSeconds(0.005);
        }
        return looks;
    }

    static inline std::unique_ptr<TempDir> dir;
    AudioStream& music = AudioStream::getInstance();
};

TEST_F(DecodingMusic, PlayAskedWhileDecodingStartsTheMusicOnceDecoded)
{
    music.init(dir->file("long.mp3"), 175.0, 8);
    music.play();
    EXPECT_GT(whileDecoding(), 0) << "decoded before it was asked anything";
    const auto start = Clock::now();
    sleepSeconds(0.5);
    EXPECT_TRUE(music.isPlaying());
    EXPECT_GE(music.getRow(), ROWS_PER_SECOND * secondsSince(start) - LATE_ROWS);
}

struct EditorRequest {
    const char* name;
    int row;  // sought while decoding
    double expectedRow;  // where it stands once decoded, before it plays on
};

void PrintTo(const EditorRequest& r, std::ostream* os)
{
    *os << r.name;
}

class EditorWhileDecoding : public DecodingMusic, public ::testing::WithParamInterface<EditorRequest> {};

// The editor seeks and resumes before the music is decoded: it plays from
// that row once decoded; a row past the end lands at the end.
TEST_P(EditorWhileDecoding, SeekAndResumeTakeEffectOnceDecoded)
{
    const EditorRequest& request = GetParam();
    music.init(dir->file("long.mp3"), 175.0, 8);
    std::uint32_t handle = music.getStreamHandle();
    AudioStream::setStreamRow(&handle, request.row);
    AudioStream::pauseStream(&handle, 0);
    EXPECT_EQ(AudioStream::isStreamPlaying(&handle), 0) << "not playing before it is decoded";
    EXPECT_GT(whileDecoding(), 0);
    EXPECT_GE(music.getRow(), request.expectedRow - 0.01);
    EXPECT_LT(music.getRow(), request.expectedRow + LATE_ROWS);
}

INSTANTIATE_TEST_SUITE_P(Rows, EditorWhileDecoding,
                         ::testing::Values(EditorRequest{"Row100", 100, 100.0},
                                           EditorRequest{"PastTheEnd", 100000, 90.0 * 23}),
                         [](const auto& info) { return std::string(info.param.name); });

// The runner opens its music before its first frame and has it decoded only
// after that frame. The file is read when startDecoding asks and not before
// (here it only exists by then), and a play asked meanwhile starts the music
// once it is decoded.
TEST_F(DecodingMusic, MusicLeftForLaterIsReadOnlyWhenAsked)
{
    const std::string path = dir->file("later.wav");
    ReportCapture said;
    music.init(path, 175.0, 8, AudioStream::Decoding::whenAsked);
    music.play();
    EXPECT_TRUE(music.isLoading());
    ASSERT_TRUE(writeNativeWav(path, {{2.0, 440.0, 0.3}}));
    music.startDecoding();
    whileDecoding();
    EXPECT_EQ(said.reported(), std::vector<ReportCapture::Line>{});
    EXPECT_NE(music.getStreamHandle(), 0u);
    EXPECT_TRUE(waitUntil([&] { return music.getRow() > 0.0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(music.isPlaying());
}

// Opening another file while one decodes waits for that decoder and keeps
// nothing of the old stream.
TEST_F(DecodingMusic, InitAgainWhileDecodingLeavesOnlyTheNewMusic)
{
    music.init(dir->file("long.mp3"), 175.0, 8);
    music.play();
    ASSERT_TRUE(writeNativeWav(dir->file("short.wav"), {{2.0, 440.0, 0.3}}));
    music.init(dir->file("short.wav"), 175.0, 8);
    music.waitUntilDecoded();
    EXPECT_FALSE(music.isPlaying()) << "the old music's play does not carry over";
    std::uint32_t handle = music.getStreamHandle();
    AudioStream::setStreamRow(&handle, 100000);
    EXPECT_NEAR(music.getRow(), 2.0 * ROWS_PER_SECOND, 0.01);
}
