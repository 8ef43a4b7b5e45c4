// The beats aubio's tracker hears, and the tempo they keep: a click track of
// a known tempo, the shipped demo's music (175 BPM), and music without beats.
#include <gtest/gtest.h>

#include <cmath>

#include "audioDecoder.h"
#include "beatTracker.h"
#include "process.h"
#include "programs.h"
#include "soundFixture.h"

namespace {
HeardBeats hear(const std::string& path)
{
    const Result<std::vector<std::int16_t>> stereo = audioPlayer::decodeFile(path.c_str());
    EXPECT_TRUE(stereo) << path;
    return hearBeats(stereo.value_or(std::vector<std::int16_t>{}));
}
}

TEST(BeatTracker, AClickTrackKeepsItsTempoAndItsBeatsFallOnTheClicks)
{
    constexpr double BPM = 128.0;
    constexpr int CLICKS = 48;
    // A quiet hum under the clicks: the tracker gives no beat in digital silence.
    std::vector<Tone> clicks;
    for (int i = 0; i < CLICKS; ++i) {
        clicks.push_back({0.02, 1000.0, 0.8});
        clicks.push_back({60.0 / BPM - 0.02, 50.0, 0.003});
    }
    TempDir dir;
    ASSERT_TRUE(writeNativeWav(dir.file("clicks.wav"), clicks));
    const HeardBeats heard = hear(dir.file("clicks.wav"));
    EXPECT_TRUE(heard.steady);
    EXPECT_TRUE(sameTempo(heard.beatsPerMinute, BPM)) << heard.beatsPerMinute;
    ASSERT_GE(heard.seconds.size(), size_t(CLICKS / 2));
    // Each beat lands within a hop or two of a click (aubio's hop is 11.6 ms).
    for (const double beat : heard.seconds) {
        const double clicksIn = beat / (60.0 / BPM);
        EXPECT_NEAR(clicksIn, std::round(clicksIn), 0.06) << beat;
    }
}

// The tracker hears every other beat of it, and is unsure, since its
// fills fall between: the tempo is right, which the editor's marks show.
TEST(BeatTracker, TheShippedDemosMusicIsHeardAt175Bpm)
{
    const HeardBeats heard = hear(std::string(KELVANE_SOURCE_RES_ROOT) + "music/mirelune.mp3");
    EXPECT_TRUE(sameTempo(heard.beatsPerMinute, 175.0)) << heard.beatsPerMinute;
}

TEST(BeatTracker, SongsByOthersAreHeardAtTheTempoTheirChartsKeep)
{
    const char* const songs[] = {"War of freedom", "Escape from chaosland", "Metal madness"};
    for (const char* song : songs) {
        SCOPED_TRACE(song);
        const double tempo = midiTempo(PACKAGED_SONGS + song + "/notes.mid");
        ASSERT_GT(tempo, 0.0) << "the songs are installed from Debian's fretsonfire-songs-sectoid";
        const HeardBeats heard = hear(PACKAGED_SONGS + song + "/song.ogg");
        EXPECT_TRUE(heard.steady);
        EXPECT_TRUE(sameTempo(heard.beatsPerMinute, tempo)) << heard.beatsPerMinute << " against " << tempo;
    }
}

TEST(BeatTracker, MusicWithoutBeatsIsNotSteady)
{
    TempDir dir;
    ASSERT_TRUE(writeNativeWav(dir.file("drone.wav"), {{20.0, 220.0, 0.5}}));
    EXPECT_FALSE(hear(dir.file("drone.wav")).steady);
    ASSERT_TRUE(writeNativeWav(dir.file("silence.wav"), {{20.0, 0.0, 0.0}}));
    const HeardBeats silence = hear(dir.file("silence.wav"));
    EXPECT_FALSE(silence.steady);
    EXPECT_EQ(silence.beatsPerMinute, 0.0);
}
