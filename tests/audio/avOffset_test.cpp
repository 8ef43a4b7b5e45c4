// The music clock against a real sound server: clicks at known rows play
// through SDL's PulseAudio output into a null sink, the sink's monitor is
// recorded beside marks whose timing the server keeps, and each click's row
// as the clock reported it is compared with when the click was heard. Needs
// the server tools/with-sound-server starts (tools/run-tests runs the suite
// under it).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "audioPlayer.h"
#include "audioStream.h"
#include "avOffset.h"
#include "process.h"

namespace {
constexpr int ATTEMPTS = 3;

struct ServerCase {
    const char* name;
    const char* latencyMs;  // what the server is asked to hold; empty: its own choice
    double withinMs;
};

void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string describe(const Result<AvRun>& run)
{
    std::ostringstream out;
    if (!run)
        return run.error().reason;
    out << "offsets";
    for (double offset : run->offsetsMs)
        out << ' ' << offset << " ms";
    out << " (counted " << run->outputDelayMs << " ms queued)";
    return out.str();
}
}  // namespace

class AvOffset : public ::testing::TestWithParam<ServerCase> {};

// The row the clock reports is the row being heard. A loaded machine can
// starve the audio thread in one run, so a run may be measured again; a
// clock that does not follow the sound misses in every run.
//
// Within 5 ms either way, with the server's own buffering and asked to hold
// 60 ms. There the server takes SDL's audio in uneven bursts: a clock that
// counted only the device buffer shows every click 20 to 30 ms early, and one
// that took the server's answers as if none of a new buffer had reached it
// shows them 5 to 6 ms late.
TEST_P(AvOffset, ClicksAreHeardAtTheRowsTheClockReports)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no sound server: run under tools/with-sound-server";
#ifdef __SANITIZE_ADDRESS__
    // The measurement is the test's own recorder keeping pace with the
    // server to the frame; slowed by the sanitizer it loses frames, so a run
    // measures nothing. The clock's code runs sanitized in the other tests.
    GTEST_SKIP() << "a real-time measurement: the sanitizer slows the recorder until it loses frames";
#endif
    PrivateSink sink;
    ASSERT_TRUE(sink.ok()) << "could not add a null sink";
    TempDir dir;
    const std::vector<int> rows{23, 46, 69};
    ASSERT_TRUE(writeClicks(dir.file("clicks.wav"), rows, 4.0));

    std::string runs;
    bool within = false;
    for (int attempt = 0; attempt < ATTEMPTS && !within; ++attempt) {
        const Result<AvRun> run = measureAvOffset(dir.file("clicks.wav"), rows, sink, GetParam().latencyMs);
        runs += "\n  " + describe(run);
        within = run.has_value();
        for (double offset : run ? run->offsetsMs : std::vector<double>{})
            within = within && std::abs(offset) <= GetParam().withinMs;
    }
    EXPECT_TRUE(within) << runs;
    RecordProperty("runs", runs);
    std::cout << "[ measured ] " << GetParam().name << ":" << runs << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Servers, AvOffset,
                         ::testing::Values(ServerCase{"ServersOwnBufferingWithin5ms", "", 5.0},
                                           ServerCase{"ServerHolding60msWithin5ms", "60", 5.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// An idle null sink that nobody records plays silence in 2-second blocks,
// and a stream that comes meanwhile would wait out the block begun: the music
// would leave, and the clock that follows it move, up to 2 s after play. A
// fresh sink has just begun its first block. Half a second after play the row
// must be where the wall clock since play puts it, less the output's latency
// (a row or two); the leeway is far above that and far below any such stall.
TEST(ServerStart, RowFollowsTheWallClockFromPlayOnASinkNobodyRecords)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no sound server: run under tools/with-sound-server";
    constexpr double ROWS_PER_SECOND = 23.0;  // 175 beats a minute, 8 rows a beat
    constexpr double LEEWAY_SECONDS = 0.25;
    PrivateSink sink;
    ASSERT_TRUE(sink.ok()) << "could not add a null sink";
    TempDir dir;
    ASSERT_TRUE(writeClicks(dir.file("clicks.wav"), {23}, 4.0));

    audioPlayer::closeOutput();  // the next init opens a fresh stream on the sink
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SINK", sink.name().c_str(), 1);
    unsetenv("PULSE_LATENCY_MSEC");
    AudioStream& music = AudioStream::getInstance();
    music.init(dir.file("clicks.wav"), 175.0, 8);
    music.waitUntilDecoded();
    ASSERT_NE(music.getStreamHandle(), 0u);

    const auto playedAt = std::chrono::steady_clock::now();
    music.play();
    std::this_thread::sleep_until(playedAt + std::chrono::milliseconds(500));
    const double row = music.getRow();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - playedAt).count();
    music.stop();
    EXPECT_NEAR(row, elapsed * ROWS_PER_SECOND, LEEWAY_SECONDS * ROWS_PER_SECOND)
        << "row " << row << " " << elapsed << " s after play";
}
