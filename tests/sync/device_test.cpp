// The device against real files in a private working directory: names, the
// byte layout, damaged files and saves that fail half-way.
#include "process.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string le32(uint32_t v)
{
    return bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24 & 0xff)});
}

std::string record(int32_t row, float value, int interpolation)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return le32(uint32_t(row)) + le32(bits) + bytes({interpolation});
}

struct KeyData {
    int row;
    float value;
    int interpolation;
    bool operator==(const KeyData&) const = default;
};

std::vector<KeyData> keysOf(const sync_track* track)
{
    std::vector<KeyData> keys;
    for (int i = 0; i < track->key_count; ++i)
        keys.push_back({track->keys[i].row, track->keys[i].value, int(track->keys[i].interpolation)});
    return keys;
}

std::string fileOf(const std::vector<KeyData>& keys)
{
    std::string s = le32(uint32_t(keys.size()));
    for (const KeyData& k : keys)
        s += record(k.row, k.value, k.interpolation);
    return s;
}

// Runs every test inside a fresh working directory, because track files are
// always relative to it.
class SyncDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        previous = fs::current_path();
        fs::current_path(dir.path());
        device = sync_create_device("sync");
        ASSERT_NE(device, nullptr);
    }

    void TearDown() override
    {
        if (device)
            sync_destroy_device(device);
        fs::current_path(previous);
    }

    // The device hands out read-only tracks; edits go through its own list,
    // as the editor link's do.
    sync_track* editable(const sync_track* track)
    {
        for (size_t i = 0; i < device->track_count; ++i)
            if (device->tracks[i] == track)
                return device->tracks[i];
        return nullptr;
    }

    void setKeys(const sync_track* track, const std::vector<KeyData>& keys)
    {
        for (const KeyData& k : keys) {
            sync_key key{k.row, k.value, sync_interpolation(k.interpolation)};
            ASSERT_EQ(sync_set_key(editable(track), &key), 0);
        }
    }

    // Reads a track through a second device, as the next run of the program would.
    std::vector<KeyData> reread(const char* name)
    {
        sync_device* other = sync_create_device("sync");
        std::vector<KeyData> keys = keysOf(sync_get_track(other, name));
        sync_destroy_device(other);
        return keys;
    }

    TempDir dir;
    fs::path previous;
    sync_device* device = nullptr;
};

TEST(SyncTrackPath, EncodesTrackNamesIntoFlatFileNames)
{
    struct Case {
        const char* base;
        const char* name;
        const char* expected;
    };
    for (const Case& c : {Case{"sync", "activeScene", "sync_activeScene.track"}, Case{"sync", "", "sync_.track"},
                          Case{"sync", "a/b c", "sync_a-2Fb-20c.track"}, Case{"sync", "-", "sync_-2D.track"},
                          Case{"sync", "x:y.z_w", "sync_x-3Ay.z_w.track"},
                          Case{"sync", "\xC3\xA9", "sync_-C3-A9.track"}})
        EXPECT_STREQ(sync_track_path(c.base, c.name), c.expected) << c.name;
}

TEST(SyncTrackPath, LongNameIsCutAt4095CharactersWithoutEnding)
{
    std::string name(5000, 'q');
    std::string path = sync_track_path("sync", name.c_str());
    EXPECT_EQ(path.size(), 4095u);
    EXPECT_EQ(path, "sync_" + std::string(4090, 'q'));
}

TEST(SyncTrackPath, CutMayFallInsideAnEscape)
{
    // 1400 slashes encode to 1365 whole escapes (4095 characters); the path
    // then has room for 4090 of them, which ends with a lone "-".
    std::string path = sync_track_path("sync", std::string(1400, '/').c_str());
    EXPECT_EQ(path.size(), 4095u);
    EXPECT_EQ(path.substr(path.size() - 4), "-2F-");
}

TEST(SyncPathEncode, NeverSplitsAnEscapeAtItsLimit)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    for (const Case& c : {Case{std::string(4093, 'a') + "/", std::string(4093, 'a')},
                          Case{std::string(4092, 'a') + "/", std::string(4092, 'a') + "-2F"},
                          Case{std::string(4094, 'a') + "bc", std::string(4094, 'a') + "b"},
                          Case{std::string(4093, 'a') + "/b", std::string(4093, 'a')}})
        EXPECT_EQ(std::string(path_encode(c.text.c_str())), c.expected) << "length " << c.text.size();
}

TEST_F(SyncDevice, FilesLandInTheWorkingDirectoryUnderEncodedNames)
{
    sync_destroy_device(device);
    device = sync_create_device("dir/sync");
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->base_name, "dir-2Fsync");
    setKeys(sync_get_track(device, "a/b c"), {{1, 1.0f, 0}});
    sync_get_track(device, "");

    ASSERT_EQ(sync_save_tracks(device), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir-2Fsync_.track", "dir-2Fsync_a-2Fb-20c.track"}));
}

TEST_F(SyncDevice, SavesTheTwentyTwoByteLayout)
{
    setKeys(sync_get_track(device, "t"), {{0, 1.0f, SYNC_INTERP_LINEAR}, {16, 0.5f, SYNC_INTERP_STEP}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track"), bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
                                               0x3F, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00}));
}

TEST_F(SyncDevice, ReadsTheTwentyTwoByteLayout)
{
    writeFile("sync_t.track", bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
                                     0x3F, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00}));
    EXPECT_EQ(keysOf(sync_get_track(device, "t")),
              (std::vector<KeyData>{{0, 1.0f, SYNC_INTERP_LINEAR}, {16, 0.5f, SYNC_INTERP_STEP}}));
}

TEST_F(SyncDevice, EmptyTrackSavesFourZeroBytesAndReadsBackEmpty)
{
    sync_get_track(device, "t");
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track"), bytes({0, 0, 0, 0}));
    EXPECT_TRUE(reread("t").empty());
}

TEST_F(SyncDevice, MissingOrZeroByteFileGivesEmptyTrackQuietly)
{
    writeFile("sync_zero.track", "");
    testing::internal::CaptureStdout();
    const sync_track* zero = sync_get_track(device, "zero");
    const sync_track* missing = sync_get_track(device, "missing");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(zero->key_count, 0);
    EXPECT_EQ(zero->keys, nullptr);
    EXPECT_EQ(missing->key_count, 0);
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_FALSE(fs::exists("sync_zero.track.bak"));
}

TEST_F(SyncDevice, SaveAndReadBackIsBitExact)
{
    float nanWithPayload;
    uint32_t nanBits = 0x7fc12345;
    std::memcpy(&nanWithPayload, &nanBits, sizeof nanBits);
    std::vector<KeyData> keys = {{INT32_MIN, -0.0f, SYNC_INTERP_RAMP},
                                 {-1, 1e-45f, SYNC_INTERP_SMOOTH},
                                 {0, nanWithPayload, SYNC_INTERP_LINEAR},
                                 {7, -3.4028235e38f, SYNC_INTERP_STEP},
                                 {INT32_MAX, 0.1f, SYNC_INTERP_LINEAR}};
    setKeys(sync_get_track(device, "t"), keys);
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track"), fileOf(keys));

    std::vector<KeyData> back = reread("t");
    ASSERT_EQ(back.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(back[i].row, keys[i].row);
        EXPECT_EQ(std::memcmp(&back[i].value, &keys[i].value, sizeof(float)), 0) << "key " << i;
        EXPECT_EQ(back[i].interpolation, keys[i].interpolation);
    }
}

TEST_F(SyncDevice, ReadsFileOfManyKeysWhole)
{
    // Far more keys than the reader's first allocation holds.
    std::vector<KeyData> keys;
    for (int i = 0; i < 1000; ++i)
        keys.push_back({i * 3 - 100, float(i) * 0.5f, i % 4});
    writeFile("sync_t.track", fileOf(keys));
    EXPECT_EQ(keysOf(sync_get_track(device, "t")), keys);
}

TEST_F(SyncDevice, SameNameGivesSameTrackWithoutReadingItsFileAgain)
{
    writeFile("sync_t.track", fileOf({{1, 1.0f, 0}}));
    const sync_track* first = sync_get_track(device, "t");
    writeFile("sync_t.track", fileOf({{2, 2.0f, 0}, {3, 3.0f, 0}}));
    EXPECT_EQ(sync_get_track(device, "t"), first);
    EXPECT_EQ(device->track_count, 1u);
    EXPECT_EQ(keysOf(first), (std::vector<KeyData>{{1, 1.0f, 0}}));
}

TEST_F(SyncDevice, NamesAreCaseSensitiveAndTracksKeepCreationOrder)
{
    const sync_track* lower = sync_get_track(device, "zoom");
    const sync_track* upper = sync_get_track(device, "Zoom");
    const sync_track* empty = sync_get_track(device, "");
    EXPECT_NE(lower, upper);
    ASSERT_EQ(device->track_count, 3u);
    EXPECT_EQ(device->tracks[0], lower);
    EXPECT_EQ(device->tracks[1], upper);
    EXPECT_EQ(device->tracks[2], empty);
    EXPECT_STREQ(empty->name, "");
}

TEST_F(SyncDevice, DestroyClosesTheEditorConnection)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    device->socket_fd = ends[1];
    sync_destroy_device(device);
    device = nullptr;
    char c;
    EXPECT_EQ(read(ends[0], &c, 1), 0) << "the write end is still open";
    close(ends[0]);
}

// Where a save writes a file's bytes before renaming them into place.
std::string temporaryOf(const std::string& file)
{
    return file + "." + std::to_string(getpid()) + ".tmp";
}

TEST_F(SyncDevice, SaveLeavesAnotherProcessesTemporaryFileAlone)
{
    // A demo and its editor save into one folder; the other one's half-written bytes stay its own.
    const std::string otherWriters = "sync_t.track." + std::to_string(getpid() + 1) + ".tmp";
    writeFile(otherWriters, "half");
    setKeys(sync_get_track(device, "t"), {{2, 2.0f, 0}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track"), fileOf({{2, 2.0f, 0}}));
    EXPECT_EQ(readFile(otherWriters), "half");
}

TEST_F(SyncDevice, SaveKeepsOldFileWhenWriteFails)
{
    std::string old = fileOf({{1, 1.0f, 0}});
    writeFile("sync_t.track", old);
    setKeys(sync_get_track(device, "t"), {{2, 2.0f, 0}});
    // The temporary file lands on a device that is always full.
    fs::create_symlink("/dev/full", temporaryOf("sync_t.track"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[sync] failed to save sync_t.track: No space left on device\n");
    EXPECT_EQ(readFile("sync_t.track"), old);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporaryOf("sync_t.track"))));
}

TEST_F(SyncDevice, SaveStopsAtFirstTrackThatCannotBeWritten)
{
    setKeys(sync_get_track(device, "a"), {{1, 1.0f, 0}});
    setKeys(sync_get_track(device, "b"), {{2, 2.0f, 0}});
    setKeys(sync_get_track(device, "c"), {{3, 3.0f, 0}});
    writeFile("sync_b.track", "old b");
    fs::create_directory(temporaryOf("sync_b.track"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[sync] failed to save sync_b.track: Is a directory\n");
    EXPECT_EQ(readFile("sync_a.track"), fileOf({{1, 1.0f, 0}}));
    EXPECT_EQ(readFile("sync_b.track"), "old b");
    EXPECT_FALSE(fs::exists("sync_c.track"));
}

TEST_F(SyncDevice, TooLongFileNameFailsTheSave)
{
    sync_get_track(device, std::string(5000, 'q').c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[sync] failed to save sync_qqq"), std::string::npos);
}

// ---- Damaged files ----------------------------------------------------------

struct Damage {
    const char* label;
    std::string file;
    std::vector<KeyData> kept;
    std::string message;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

class SyncDamagedFile : public SyncDevice, public testing::WithParamInterface<Damage> {};

std::string keptMessage(int kept, int announced)
{
    return "[sync] damaged track file sync_t.track: kept " + std::to_string(kept) + " of " +
           std::to_string(announced) + " keys\n";
}

const std::string CUT_COUNT = "[sync] damaged track file sync_t.track: its key count is cut short, kept 0 keys\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncDamagedFile,
    testing::Values(
        Damage{"OneByte", bytes({1}), {}, CUT_COUNT},
        Damage{"ThreeBytes", bytes({2, 0, 0}), {}, CUT_COUNT},
        Damage{"NegativeCount", le32(uint32_t(-1)) + record(0, 1, 1), {}, keptMessage(0, -1)},
        Damage{"CountBeyondData", le32(3) + record(0, 1, 1) + record(5, 2, 2), {{0, 1, 1}, {5, 2, 2}},
               keptMessage(2, 3)},
        Damage{"RecordCutShort", le32(2) + record(0, 1, 3) + record(5, 2, 0).substr(0, 5), {{0, 1, 3}},
               keptMessage(1, 2)},
        Damage{"RowsOutOfOrder", le32(3) + record(5, 1, 0) + record(3, 2, 0) + record(8, 3, 0), {{5, 1, 0}},
               keptMessage(1, 3)},
        Damage{"DuplicateRow", le32(2) + record(5, 1, 0) + record(5, 2, 0), {{5, 1, 0}}, keptMessage(1, 2)},
        Damage{"InterpolationAboveThree", le32(3) + record(1, 1, 1) + record(2, 2, 4) + record(3, 3, 0),
               {{1, 1, 1}}, keptMessage(1, 3)},
        Damage{"HugeCountInSmallFile", le32(INT32_MAX) + record(0, 1, 0) + record(1, 2, 0), {{0, 1, 0}, {1, 2, 0}},
               keptMessage(2, INT32_MAX)}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

TEST_P(SyncDamagedFile, KeepsKeysBeforeFirstBadRecordAndSaysSo)
{
    const Damage& d = GetParam();
    writeFile("sync_t.track", d.file);

    testing::internal::CaptureStdout();
    const sync_track* track = sync_get_track(device, "t");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), d.message);
    EXPECT_EQ(keysOf(track), d.kept);
    EXPECT_EQ(track->keys == nullptr, d.kept.empty());
}

TEST_P(SyncDamagedFile, FirstSaveKeepsTheOriginalAsBak)
{
    const Damage& d = GetParam();
    writeFile("sync_t.track", d.file);
    testing::internal::CaptureStdout();
    const sync_track* track = sync_get_track(device, "t");
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track.bak"), d.file);
    EXPECT_EQ(readFile("sync_t.track"), fileOf(d.kept));

    // Later saves replace only the track file: the copy is of the damaged original.
    setKeys(track, {{100, 7.0f, 0}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track.bak"), d.file);
    EXPECT_EQ(reread("t").back(), (KeyData{100, 7.0f, 0}));
}

TEST_F(SyncDevice, DamagedFileIsNotReplacedWhenItsCopyCannotBeKept)
{
    std::string damaged = le32(2) + record(1, 1, 0);
    writeFile("sync_t.track", damaged);
    testing::internal::CaptureStdout();
    sync_get_track(device, "t");
    testing::internal::GetCapturedStdout();
    fs::create_symlink("/dev/full", temporaryOf("sync_t.track.bak"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[sync] failed to keep a copy of damaged sync_t.track: No space left on device\n");
    EXPECT_EQ(readFile("sync_t.track"), damaged);
    EXPECT_FALSE(fs::exists("sync_t.track.bak"));

    // Once the copy can be made, the save goes through.
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track.bak"), damaged);
    EXPECT_EQ(readFile("sync_t.track"), fileOf({{1, 1, 0}}));
}

TEST_F(SyncDevice, ValidFileIsReadQuietlyAndGetsNoCopy)
{
    std::vector<KeyData> keys = {{0, 1, 1}, {4, 2, 2}, {9, 3, 3}};
    writeFile("sync_t.track", fileOf(keys));
    testing::internal::CaptureStdout();
    EXPECT_EQ(keysOf(sync_get_track(device, "t")), keys);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_FALSE(fs::exists("sync_t.track.bak"));
    EXPECT_EQ(readFile("sync_t.track"), fileOf(keys));
}

}  // namespace
