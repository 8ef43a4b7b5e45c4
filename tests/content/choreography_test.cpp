/*
 * Checks the track files in DEMO_DIR from two sides. The DefaultChoreography tests run the
 * generator into a temporary folder and compare its output byte for byte with the committed files.
 * The ShippedTracks tests load the committed files through a sync device and hold their keys
 * against the bars of the song. The device is given a relative path, so the fixture changes into
 * DEMO_DIR before creating it and changes back afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

#include "process.h"
#include "programs.h"
#include "song.h"
#include "sync.h"

using namespace std::chrono_literals;

namespace {
// In the order the runner registers the tracks.
const char* const TRACK_FILES[] = {"sync_activeScene.track", "sync_plasma.track", "sync_vertical.track",
                                   "sync_distance.track",    "sync_zoom.track",   "sync_.track"};

// The assertions end only this helper, not the calling test, which goes on to compare whatever
// files exist.
void runGenerator(const std::string& directory)
{
    Process generator({CHOREOGRAPHY_BINARY, directory}, {});
    ASSERT_TRUE(generator.started());
    ASSERT_EQ(generator.waitForExit(30s), 0) << generator.standardOutput();
}

// The runner's row where a bar starts: 23 rows per second, not 175 * 8 / 60.
int runnerRowOfBar(int bar)
{
    // Rounds to the nearest row: a bar starting at 10.96 s gives 252.08, so row 252.
    return static_cast<int>(std::lround(song::secondsOfBar(bar) * 23.0));
}

// The shipped choreography, read the way the runner reads it.
class ShippedTracks : public testing::Test {
protected:
    void SetUp() override
    {
        // With a null buffer getcwd allocates the string itself, so it is freed here once copied.
        char* cwd = getcwd(nullptr, 0);
        previous = cwd;
        free(cwd);
        ASSERT_EQ(chdir(DEMO_DIR), 0);
        device = sync_create_device("sync");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when device may still be null.
        if (device)
            sync_destroy_device(device);
        // The working directory belongs to the whole process, so later tests would inherit
        // DEMO_DIR without this.
        EXPECT_EQ(chdir(previous.c_str()), 0);
    }

    std::string previous;
    sync_device* device = nullptr;
};
}

TEST(DefaultChoreography, CommittedFilesAreWhatTheGeneratorWrites)
{
    TempDir dir;
    runGenerator(dir.path());
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        written.insert(entry.path().filename().string());
    // Comparing whole sets catches an unexpected extra file as well as a missing one.
    EXPECT_EQ(written, std::set<std::string>(std::begin(TRACK_FILES), std::end(TRACK_FILES)));
    for (const char* file : TRACK_FILES)
        EXPECT_EQ(readFile(dir.file(file)), readFile(std::string(DEMO_DIR) + "/" + file)) << file << " is stale";
}

TEST(DefaultChoreography, GeneratorReplacesOldKeysInsteadOfAddingToThem)
{
    // The stray file is a count of 1, then row 0F 27 00 00 (0x270F = 9999), value 00 00 E0 40
    // (7.0f) and one interpolation byte. The explicit length of 13 is needed because the literal
    // contains zero bytes, which would otherwise end the string early.
    TempDir dir;
    // One key at row 9999, value 7, step: a stray the generator must not keep.
    writeFile(dir.file("sync_activeScene.track"),
              std::string("\x01\x00\x00\x00\x0f\x27\x00\x00\x00\x00\xe0\x40\x00", 13));
    runGenerator(dir.path());
    EXPECT_EQ(readFile(dir.file("sync_activeScene.track")),
              readFile(std::string(DEMO_DIR) + "/sync_activeScene.track"));
}

TEST_F(ShippedTracks, ShowEveryScenePickedOnBarLines)
{
    const sync_track* scene = sync_get_track(device, "activeScene");
    ASSERT_GT(scene->key_count, 0);
    EXPECT_EQ(scene->keys[0].row, 0);
    std::set<float> shown;
    for (int i = 0; i < scene->key_count; ++i) {
        const sync_key& key = scene->keys[i];
        shown.insert(key.value);
        EXPECT_EQ(key.interpolation, SYNC_INTERP_STEP);
        bool onBarLine = false;
        for (int bar = 0; bar <= song::sectionStart("end"); ++bar)
            onBarLine = onBarLine || runnerRowOfBar(bar) == key.row;
        EXPECT_TRUE(onBarLine) << "scene change at row " << key.row;
    }
    // The set drops repeats, so scenes may return, but each of the three must appear and no other
    // value may.
    EXPECT_EQ(shown, (std::set<float>{0.0f, 1.0f, 2.0f}));
}

TEST_F(ShippedTracks, MoveWithinTheMusicAndNeverFlyBackwards)
{
    const int lastRow = runnerRowOfBar(song::sectionStart("end"));
    for (const char* name : {"activeScene", "plasma", "vertical", "distance", "zoom"}) {
        const sync_track* track = sync_get_track(device, name);
        ASSERT_GT(track->key_count, 1) << name;
        // Keys are kept in ascending row order, so checking the last one covers the whole track.
        EXPECT_LE(track->keys[track->key_count - 1].row, lastRow) << name << " has keys after the music";
    }
    const sync_track* distance = sync_get_track(device, "distance");
    // Equal neighbours pass, so the camera may pause; the check after the loop rules out a track
    // that never moves.
    for (int row = 1; row <= lastRow; ++row)
        ASSERT_GE(sync_get_val(distance, row), sync_get_val(distance, row - 1)) << "at row " << row;
    EXPECT_GT(sync_get_val(distance, lastRow), sync_get_val(distance, 0));
}
