// The beats aubio's tracker hears, and the tempo they keep: a click track of
// a known tempo, the shipped demo's music (175 BPM), and music without beats.
#include <gtest/gtest.h>

#include <cmath>

#include "audioDecoder.h"
#include "beatTracker.h"
#include "process.h"
#include "soundFixture.h"

namespace {
// A tempo is right when it is the true one within a beat a minute, or half or
// double it: a tracker may count every other beat, or the off-beats too.
bool sameTempo(double heard, double truth)
{
    for (const double multiple : {0.5, 1.0, 2.0})
        if (std::abs(heard - truth * multiple) <= 1.0)
            return true;
    return false;
}

HeardBeats hear(const std::string& path)
{
    std::vector<std::int16_t> stereo;
    EXPECT_TRUE(audioPlayer::decodeFile(path.c_str(), stereo)) << path;
    return hearBeats(stereo);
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

namespace {
// Songs of a music game, by their authors, packaged by Debian: each comes
// with the game's chart as a MIDI file whose tempo is set to the song's, so
// the notes fall on the music.
const std::string SONGS = "/usr/share/games/fretsonfire/data/songs/";

// The first tempo a MIDI file sets (meta event FF 51 03: microseconds a
// quarter note), in beats per minute; 0 without one.
double midiTempo(const std::string& path)
{
    const std::string bytes = readFile(path);
    const size_t at = bytes.find("\xff\x51\x03");
    if (at == std::string::npos || at + 6 > bytes.size())
        return 0.0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + 3 + i]); };
    return 60e6 / double(byte(0) << 16 | byte(1) << 8 | byte(2));
}
}

TEST(BeatTracker, SongsByOthersAreHeardAtTheTempoTheirChartsKeep)
{
    const char* const songs[] = {"sectoid/War of freedom", "sectoid/Escape from chaosland", "sectoid/Metal madness"};
    for (const char* song : songs) {
        SCOPED_TRACE(song);
        const double tempo = midiTempo(SONGS + song + "/notes.mid");
        ASSERT_GT(tempo, 0.0) << "the songs are installed from Debian's fretsonfire-songs-sectoid";
        const HeardBeats heard = hear(SONGS + song + "/song.ogg");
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
