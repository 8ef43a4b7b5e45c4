// The device against real files in a private working directory: names, the
// byte layout, damaged files and saves that fail half-way.
#include "killedSaves.h"
#include "process.h"
#include "replaceFile.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a string from byte values. Zero bytes are kept, which a string made from a C literal
// would end at, and values above 127 such as 0x80 need no cast at the call.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Four bytes, lowest first, whatever the byte order of the machine: 16 becomes 10 00 00 00, and -1
// passed as uint32_t becomes FF FF FF FF.
std::string le32(uint32_t v)
{
    return bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24 & 0xff)});
}

// One key as it lies in a track file, 9 bytes: row, the bits of the value, interpolation. The
// value goes through memcpy so that its exact bits are written, a NaN's included. The
// interpolation is a plain int, so a damaged file can be given one the library does not know.
std::string record(int32_t row, float value, int interpolation)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return le32(uint32_t(row)) + le32(bits) + bytes({interpolation});
}

// A key in a form that EXPECT_EQ can compare. The values are compared as floats, so a NaN never
// equals itself and -0.0 equals 0.0; a test that cares about the bits has to use memcmp.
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

// The whole file expected for these keys: a 4-byte count and 9 bytes for each key, so two keys
// make 22 bytes. It writes the keys in the order given, so callers list them by ascending row, as
// a track keeps them.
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
        // Remembered so that TearDown can leave the temporary directory before the dir member
        // removes it.
        previous = fs::current_path();
        fs::current_path(dir.path());
        device = sync_create_device("sync");
        ASSERT_NE(device, nullptr);
    }

    void TearDown() override
    {
        // Null when a test has destroyed the device itself.
        if (device)
            sync_destroy_device(device);
        fs::current_path(previous);
    }

    // The device hands out read-only tracks; edits go through its own list,
    // as the editor link's do.
    sync_track* editable(const sync_track* track)
    {
        // Finds the same track again by its name, so the track has to belong to the fixture's
        // device and not to a second one.
        return sync_track_at(device, size_t(sync_find_track(device, track->name)));
    }

    void setKeys(const sync_track* track, const std::vector<KeyData>& keys)
    {
        // Adds to what the track already holds: keys at other rows stay. Use replaceKeys to start
        // from nothing.
        for (const KeyData& k : keys) {
            sync_key key{k.row, k.value, sync_interpolation(k.interpolation)};
            ASSERT_EQ(sync_set_key(editable(track), &key), 0);
        }
    }

    void replaceKeys(const sync_track* track, const std::vector<KeyData>& keys)
    {
        sync_track* t = editable(track);
        // The track owns its key array as a malloc block. Pointer and count are cleared together,
        // so that the next sync_set_key finds a consistent empty track and not a freed array.
        free(t->keys);
        t->keys = nullptr;
        t->key_count = 0;
        setKeys(track, keys);
    }

    // Reads a track through a second device, as the next run of the program would.
    std::vector<KeyData> reread(const char* name)
    {
        // The fixture's device would return the track it already has in memory; a new device has
        // to read the file. The keys are copied out before it is destroyed, since its tracks go
        // with it.
        sync_device* other = sync_create_device("sync");
        std::vector<KeyData> keys = keysOf(sync_get_track(other, name));
        sync_destroy_device(other);
        return keys;
    }

    TempDir dir;
    fs::path previous;
    // A test that destroys the device must set this to null or to a new device, or TearDown
    // destroys it a second time.
    sync_device* device = nullptr;
};

// In these cases letters, "." and "_" stay as they are, and another byte becomes "-" with two
// upper-case hex digits. The "-" is escaped as well (2D), so a name holding "-2F" cannot be
// confused with one holding "/". The last case is a two-byte UTF-8 character, escaped byte by
// byte.
TEST(SyncTrackPath, EncodesTrackNamesIntoFlatFileNames)
{
    struct Case {
        const char* base;
        const char* name;
        const char* expected;
    };
    for (const Case& c :
         {Case{"sync", "activeScene", "sync_activeScene.track"}, Case{"sync", "", "sync_.track"},
          Case{"sync", "a/b c", "sync_a-2Fb-20c.track"}, Case{"sync", "-", "sync_-2D.track"},
          Case{"sync", "x:y.z_w", "sync_x-3Ay.z_w.track"}, Case{"sync", "\xC3\xA9", "sync_-C3-A9.track"}})
        EXPECT_STREQ(sync_track_path(c.base, c.name), c.expected) << c.name;
}

// The path is "sync_" (5 characters) and 4090 of the 5000 letters, 4095 in all; the ".track"
// ending no longer fits.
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
    // An escape takes 3 characters: 4090 = 1363 * 3 + 1, so one "-" is left after the last whole
    // escape.
    EXPECT_EQ(path.substr(path.size() - 4), "-2F-");
}

TEST(SyncPathEncode, NeverSplitsAnEscapeAtItsLimit)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // The limit is 4095 characters. After 4093 letters an escape would need 4096, so it is dropped
    // whole; after 4092 it just fits. A plain letter needs one place, so "b" still fits after 4094
    // and "c" does not. In the last case encoding stops at the slash: the "b" behind it is not
    // moved up, although there is room for it.
    for (const Case& c : {Case{std::string(4093, 'a') + "/", std::string(4093, 'a')},
                          Case{std::string(4092, 'a') + "/", std::string(4092, 'a') + "-2F"},
                          Case{std::string(4094, 'a') + "bc", std::string(4094, 'a') + "b"},
                          Case{std::string(4093, 'a') + "/b", std::string(4093, 'a')}})
        EXPECT_EQ(std::string(path_encode(c.text.c_str())), c.expected) << "length " << c.text.size();
}

TEST_F(SyncDevice, FilesLandInTheWorkingDirectoryUnderEncodedNames)
{
    // This test needs another base name, so it replaces the fixture's device; TearDown then
    // destroys the new one.
    sync_destroy_device(device);
    device = sync_create_device("dir/sync");
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->base_name, "dir-2Fsync");
    setKeys(sync_get_track(device, "a/b c"), {{1, 1.0f, 0}});
    // Created without keys and with an empty name, and it still gets a file of its own:
    // "dir-2Fsync_.track".
    sync_get_track(device, "");

    ASSERT_EQ(sync_save_tracks(device), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir-2Fsync_.track", "dir-2Fsync_a-2Fb-20c.track"}));
}

TEST_F(SyncDevice, SavesTheTwentyTwoByteLayout)
{
    setKeys(sync_get_track(device, "t"), {{0, 1.0f, SYNC_INTERP_LINEAR}, {16, 0.5f, SYNC_INTERP_STEP}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    // Spelled out instead of built with fileOf, so that the layout does not rest on the helpers.
    // Count 2, then row 0, 1.0f (00 00 80 3F) and interpolation 1, then row 16 (10 00 00 00), 0.5f
    // (00 00 00 3F) and interpolation 0.
    EXPECT_EQ(readFile("sync_t.track"), bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
                                               0x3F, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00}));
}

// The counterpart of the test above with the same literal bytes. A reader and writer that both
// changed their layout would still agree with each other, but not with these bytes.
TEST_F(SyncDevice, ReadsTheTwentyTwoByteLayout)
{
    writeFile("sync_t.track", bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
                                     0x3F, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00}));
    EXPECT_EQ(keysOf(sync_get_track(device, "t")),
              (std::vector<KeyData>{{0, 1.0f, SYNC_INTERP_LINEAR}, {16, 0.5f, SYNC_INTERP_STEP}}));
}

// The first read of a track straight from its file, as a demo's first frame
// makes it; the rows cross keys and go back, so every way a read finds its
// key is taken (valgrind watches these reads: see CMakeLists.txt).
TEST_F(SyncDevice, TrackReadFromItsFileGivesItsValuesFromTheFirstRead)
{
    writeFile("sync_t.track", fileOf({{0, 1.0f, SYNC_INTERP_LINEAR}, {16, 0.5f, SYNC_INTERP_STEP}, {32, 2.0f, 0}}));
    const sync_track* t = sync_get_track(device, "t");
    // Row 8 is half-way on the linear stretch from 1.0 to 0.5, so 0.75; row 4 is a quarter of the
    // way, so 0.875. Row 31.5 is still held at 0.5 by the step key at 16. Rows past either end
    // give the nearest key's value. The results are exact in binary, so they can be compared for
    // equality.
    const struct {
        double row;
        double expected;
    } reads[] = {{8, 0.75}, {16, 0.5}, {31.5, 0.5}, {40, 2.0}, {-3, 1.0}, {4, 0.875}};
    for (const auto& read : reads)
        EXPECT_EQ(sync_get_val(t, read.row), read.expected) << "row " << read.row;
}

TEST_F(SyncDevice, EmptyTrackSavesFourZeroBytesAndReadsBackEmpty)
{
    // A track with no keys is saved as well: its file is the count alone.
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
    // Neither case counts as damage, unlike a file of one to three bytes, which is reported as a
    // key count cut short.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(zero->key_count, 0);
    EXPECT_EQ(zero->keys, nullptr);
    EXPECT_EQ(missing->key_count, 0);
    ASSERT_EQ(sync_save_tracks(device), 0);
    // A file of zero bytes held no keys, so replacing it needs no copy.
    EXPECT_FALSE(fs::exists("sync_zero.track.bak"));
}

TEST_F(SyncDevice, SaveAndReadBackIsBitExact)
{
    float nanWithPayload;
    uint32_t nanBits = 0x7fc12345;
    std::memcpy(&nanWithPayload, &nanBits, sizeof nanBits);
    // Values that a conversion or a text format on the way would lose: negative zero, the smallest
    // denormal, a NaN with payload bits, the lowest finite float, and rows at both ends of the
    // 32-bit range.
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
        // Compared as bytes, because a NaN is not equal to itself and a lost sign on -0.0 would go
        // unnoticed with ==.
        EXPECT_EQ(std::memcmp(&back[i].value, &keys[i].value, sizeof(float)), 0) << "key " << i;
        EXPECT_EQ(back[i].interpolation, keys[i].interpolation);
    }
}

TEST_F(SyncDevice, ReadsFileOfManyKeysWhole)
{
    // Far more keys than the reader's first allocation holds.
    std::vector<KeyData> keys;
    // The rows climb by 3 from -100 to 2897, since the reader stops at a row that does not ascend;
    // i % 4 goes through all four interpolations.
    for (int i = 0; i < 1000; ++i)
        keys.push_back({i * 3 - 100, float(i) * 0.5f, i % 4});
    writeFile("sync_t.track", fileOf(keys));
    EXPECT_EQ(keysOf(sync_get_track(device, "t")), keys);
}

TEST_F(SyncDevice, SameNameGivesSameTrackWithoutReadingItsFileAgain)
{
    writeFile("sync_t.track", fileOf({{1, 1.0f, 0}}));
    const sync_track* first = sync_get_track(device, "t");
    // The new content has a different number of keys, so a second read of the file would show in
    // the last check.
    writeFile("sync_t.track", fileOf({{2, 2.0f, 0}, {3, 3.0f, 0}}));
    EXPECT_EQ(sync_get_track(device, "t"), first);
    EXPECT_EQ(sync_track_count(device), 1u);
    EXPECT_EQ(keysOf(first), (std::vector<KeyData>{{1, 1.0f, 0}}));
}

TEST_F(SyncDevice, NamesAreCaseSensitiveAndTracksKeepCreationOrder)
{
    const sync_track* lower = sync_get_track(device, "zoom");
    const sync_track* upper = sync_get_track(device, "Zoom");
    const sync_track* empty = sync_get_track(device, "");
    EXPECT_NE(lower, upper);
    ASSERT_EQ(sync_track_count(device), 3u);
    EXPECT_EQ(sync_track_at(device, 0), lower);
    EXPECT_EQ(sync_track_at(device, 1), upper);
    EXPECT_EQ(sync_track_at(device, 2), empty);
    EXPECT_EQ(sync_track_at(device, 3), nullptr);
    EXPECT_STREQ(empty->name, "");

    EXPECT_EQ(sync_find_track(device, "Zoom"), 1);
    EXPECT_EQ(sync_find_track(device, ""), 2);
    // "zoo" is the beginning of "zoom": a lookup must compare whole names.
    EXPECT_EQ(sync_find_track(device, "zoo"), -1);
    EXPECT_EQ(sync_track_count(device), 3u) << "finding creates nothing";
}

TEST_F(SyncDevice, DestroyClosesTheEditorConnection)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A pipe takes the place of the editor's socket. Reading its other end gives 0, end of file,
    // only once every write end is closed, so the read shows that destroying the device closed the
    // descriptor.
    device->socket_fd = ends[1];
    sync_destroy_device(device);
    device = nullptr;
    char c;
    EXPECT_EQ(read(ends[0], &c, 1), 0) << "the write end is still open";
    close(ends[0]);
}

// The temporary names a save of sync_t.track by this process tries in turn:
// the library's saves name them as every program's replaceFile does.
std::string temporaryName(int attempt, pid_t pid = getpid())
{
    // The leading :: is needed: this function hides the global one of the same name, and its own
    // parameters do not fit the call.
    return ::temporaryName("sync_t.track", pid, attempt);
}
// How many names a save tries before it gives up; a test that occupies this many makes the save
// fail.
constexpr int TEMPORARY_NAMES = TEMPORARY_ATTEMPTS;

// Names only, without going into subdirectories, and sorted so that a whole listing can be
// compared with a literal one.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SyncDevice, SaveLeavesAnotherProcessesTemporaryFileAlone)
{
    // A demo and its editor save into one folder; the other one's half-written bytes stay its own.
    const std::string otherWriters = temporaryName(0, getpid() + 1);
    // This name differs from the first one our own save would use in nothing but the process id.
    writeFile(otherWriters, "half");
    setKeys(sync_get_track(device, "t"), {{2, 2.0f, 0}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track"), fileOf({{2, 2.0f, 0}}));
    EXPECT_EQ(readFile(otherWriters), "half");
}

// ---- Backups: no save destroys keys without a copy --------------------------

struct Replacement {
    // One save over a file. The label becomes part of the test's name, so it may hold only letters
    // and digits and must be unique in the table.
    const char* label;
    std::optional<std::string> before;  // the file on the disk before the save; nullopt: none
    // What the track holds when it is saved, and so also what the file must hold afterwards.
    std::vector<KeyData> saved;
    std::optional<std::string> bak;  // the .bak after the save; nullopt: none
};

// Found by googletest when it prints a parameter; without it a failure would show the struct as
// raw bytes.
void PrintTo(const Replacement& r, std::ostream* os)
{
    *os << r.label;
}

class SyncBackup : public SyncDevice, public testing::WithParamInterface<Replacement> {};

// Also the content that the SameBytesWriteNothing case saves: those keys encode to these very
// bytes.
const std::string OLD_KEYS = fileOf({{0, 1.0f, 1}, {16, 0.5f, 0}});

// A .bak is expected when the file held keys and its bytes change, even if the track is now empty.
// A count of zero, a file of no bytes and a missing file have nothing to keep, and an identical
// save replaces nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncBackup,
    testing::Values(Replacement{"FileWithKeysIsKept", OLD_KEYS, {{3, 3.0f, 0}}, OLD_KEYS},
                    Replacement{"EmptyingAFileKeepsIt", OLD_KEYS, {}, OLD_KEYS},
                    Replacement{"FileWithNoKeysNeedsNoCopy", le32(0), {{3, 3.0f, 0}}, std::nullopt},
                    Replacement{"ZeroByteFileNeedsNoCopy", "", {{3, 3.0f, 0}}, std::nullopt},
                    Replacement{"NewFileNeedsNoCopy", std::nullopt, {{3, 3.0f, 0}}, std::nullopt},
                    Replacement{"SameBytesWriteNothing", OLD_KEYS, {{0, 1.0f, 1}, {16, 0.5f, 0}}, std::nullopt}),
    [](const testing::TestParamInfo<Replacement>& info) { return std::string(info.param.label); });

TEST_P(SyncBackup, SaveKeepsTheReplacedFileOnlyWhenItHeldKeys)
{
    const Replacement& r = GetParam();
    // The file has to be there before the track is first asked for, because that is when it is
    // read.
    if (r.before)
        writeFile("sync_t.track", *r.before);
    // The keys change wholesale, as when an editor connects and fills the track.
    replaceKeys(sync_get_track(device, "t"), r.saved);

    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track"), fileOf(r.saved));
    if (r.bak)
        EXPECT_EQ(readFile("sync_t.track.bak"), *r.bak);
    else
        EXPECT_FALSE(fs::exists("sync_t.track.bak"));
    std::vector<std::string> expected = {"sync_t.track"};
    if (r.bak)
        expected.push_back("sync_t.track.bak");
    EXPECT_EQ(filesIn(dir.path()), expected) << "a temporary file was left behind";
}

TEST_F(SyncDevice, OneGenerationIsKeptAndAnIdenticalSaveNeverRotatesIt)
{
    writeFile("sync_t.track", fileOf({{1, 1.0f, 0}}));
    const sync_track* t = sync_get_track(device, "t");
    setKeys(t, {{2, 2.0f, 0}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track.bak"), fileOf({{1, 1.0f, 0}}));

    // Saving the same keys again (the editor's save, then the demo's) leaves both files as they are.
    struct stat before {};
    ASSERT_EQ(stat("sync_t.track", &before), 0);
    ASSERT_EQ(sync_save_tracks(device), 0);
    struct stat after {};
    ASSERT_EQ(stat("sync_t.track", &after), 0);
    // A save that writes puts a new file in place, which would have another inode; the same inode
    // means that this one was not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was rewritten";
    // Had the identical save rotated the files, the copy would now hold the keys at 1 and 2, and
    // the older generation would be lost.
    EXPECT_EQ(readFile("sync_t.track.bak"), fileOf({{1, 1.0f, 0}}));

    setKeys(t, {{3, 3.0f, 0}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    // The copy moves on by one generation: it now has the state of the save before, and the file
    // with the key at 1 alone is gone.
    EXPECT_EQ(readFile("sync_t.track.bak"), fileOf({{1, 1.0f, 0}, {2, 2.0f, 0}}));
    EXPECT_EQ(readFile("sync_t.track"), fileOf({{1, 1.0f, 0}, {2, 2.0f, 0}, {3, 3.0f, 0}}));
}

// ---- Faults a save meets -----------------------------------------------------

// Runs `body` in a forked child, which may change what the test process must
// not (its user, its mounts), and returns the text the body gave back.
std::string inChild(const std::function<std::string()>& body)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        // The child keeps only the write end, the parent only the read end.
        close(ends[0]);
        std::string out = body();
        // write() may take fewer bytes than offered, so the rest is sent again from where it
        // stopped.
        for (size_t done = 0; done < out.size();) {
            ssize_t n = write(ends[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        // Leaves at once, without the exit handlers and without flushing the output buffers
        // inherited from the test process, which would print their content twice.
        _exit(0);
    }
    // While the parent held a write end itself, its read loop would never see the end of the file.
    close(ends[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // All output is read before the child is waited for: a child with more text than the pipe
    // holds blocks until someone reads it, and waiting first would hang both.
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// Collects what the library reports, one line each.
void collectLines(void* data, sync_log_level level, const char* line)
{
    *static_cast<std::string*>(data) += (level == SYNC_LOG_ERROR ? "error: " : "") + std::string(line) + "\n";
}

TEST_F(SyncDevice, FileWithoutReadPermissionIsReportedAndNeverReplaced)
{
    const std::string original = fileOf({{1, 1.0f, 0}});
    writeFile("sync_t.track", original);
    // Taken away before the child reads the track, so that its first read meets the missing
    // permission.
    fs::permissions("sync_t.track", fs::perms::none);
    // The unprivileged child must be able to enter the folder and add files.
    fs::permissions(dir.path(), fs::perms::all);

    // Inside, the groups are dropped before the user id, because after setuid the child may no
    // longer change them. The findings come back as text, since the child's memory, lines
    // included, is not shared with the test.
    std::string found = inChild([] {
        // Root reads anything: become nobody first.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return std::string("cannot drop privileges");
        std::string lines;
        sync_device* d = sync_create_device("sync");
        sync_set_log(d, collectLines, &lines);
        const sync_track* t = sync_get_track(d, "t");
        lines += "keys " + std::to_string(t->key_count) + "\n";
        sync_key key{5, 5.0f, SYNC_INTERP_STEP};
        // The unreadable track is edited like any other, so the save has changes for it and still
        // must refuse. The second track shows that the refusal does not stop the rest, although
        // the result is -1.
        sync_set_key(sync_track_at(d, 0), &key);
        sync_set_key(const_cast<sync_track*>(sync_get_track(d, "other")), &key);
        lines += "save " + std::to_string(sync_save_tracks(d)) + "\n";
        sync_destroy_device(d);
        return lines;
    });
    EXPECT_EQ(found,
              "[sync] cannot read sync_t.track: Permission denied\n"
              "keys 0\n"
              "[sync] not saving sync_t.track: it could not be read, so it stays as it is\n"
              "save -1\n");
    // Without this the test itself could not read the file when it does not run as root.
    fs::permissions("sync_t.track", fs::perms::owner_read);
    EXPECT_EQ(readFile("sync_t.track"), original);
    EXPECT_EQ(readFile("sync_other.track"), fileOf({{5, 5.0f, 0}})) << "the other track is saved";
    EXPECT_FALSE(fs::exists("sync_t.track.bak"));
}

TEST_F(SyncDevice, DirectoryInPlaceOfTheFileIsReportedAndLeftAlone)
{
    fs::create_directory("sync_t.track");
    writeFile("sync_t.track/inside", "x");
    std::string lines;
    sync_set_log(device, collectLines, &lines);
    const sync_track* t = sync_get_track(device, "t");
    EXPECT_EQ(t->key_count, 0);
    // Keys can still be set on a track whose file could not be read; they live in memory only.
    setKeys(t, {{1, 1.0f, 0}});
    // Created after the refused track, so it is saved only if the save goes on past the failure.
    setKeys(sync_get_track(device, "after"), {{2, 2.0f, 0}});

    EXPECT_EQ(sync_save_tracks(device), -1);
    // The refusal at reading is remembered: the save gives that as its reason and does not try the
    // path again.
    EXPECT_EQ(lines,
              "[sync] cannot read sync_t.track: not a regular file\n"
              "[sync] not saving sync_t.track: it could not be read, so it stays as it is\n");
    EXPECT_EQ(readFile("sync_t.track/inside"), "x");
    EXPECT_EQ(readFile("sync_after.track"), fileOf({{2, 2.0f, 0}}));
}

// A folder cloned from someone else may hold a link to a private file, or a
// pipe that would hang a reader: neither is read through nor replaced.
TEST_F(SyncDevice, TrackFileThatIsNotARegularFileIsNeitherReadNorReplaced)
{
    const std::string secret = dir.file("secret");
    writeFile(secret, fileOf({{1, 1.0f, 0}}));
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(secret, "sync_link.track");
    // The link's target does not exist. It must still be refused as a link, and not be taken for a
    // missing file that can be created.
    fs::create_symlink(dir.file("nowhere"), "sync_dangling.track");
    // Opening a pipe for reading normally blocks until a writer comes, so a reader that did not
    // check the kind of file would hang here.
    ASSERT_EQ(mkfifo("sync_pipe.track", 0600), 0);
    // A link that appears between the read and the save is refused just the same.
    writeFile("sync_late.track", fileOf({{2, 2.0f, 0}}));
    std::string lines;
    sync_set_log(device, collectLines, &lines);

    for (const char* name : {"link", "dangling", "pipe", "late"})
        setKeys(sync_get_track(device, name), {{7, 7.0f, 0}});
    // Until here this was a regular file and was read as one, so nothing is remembered against it.
    // The save has to look at the path again, which is why its message differs from those of the
    // other three.
    fs::remove("sync_late.track");
    fs::create_symlink(secret, "sync_late.track");
    EXPECT_EQ(keysOf(sync_get_track(device, "link")), (std::vector<KeyData>{{7, 7.0f, 0}})) << "nothing was read";

    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_EQ(lines,
              "[sync] cannot read sync_link.track: not a regular file\n"
              "[sync] cannot read sync_dangling.track: not a regular file\n"
              "[sync] cannot read sync_pipe.track: not a regular file\n"
              "[sync] not saving sync_link.track: it could not be read, so it stays as it is\n"
              "[sync] not saving sync_dangling.track: it could not be read, so it stays as it is\n"
              "[sync] not saving sync_pipe.track: it could not be read, so it stays as it is\n"
              "[sync] failed to save sync_late.track: not a regular file\n");
    EXPECT_EQ(readFile(secret), fileOf({{1, 1.0f, 0}}));
    // The mode is checked too, because setting a mode through a link would change the private file
    // and not the link.
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    for (const char* link : {"sync_link.track", "sync_dangling.track", "sync_late.track"})
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(fs::is_fifo("sync_pipe.track"));
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"secret", "sync_dangling.track", "sync_late.track", "sync_link.track",
                                        "sync_pipe.track"}))
        << "no .bak and no temporary file";
}

// A save replaces the file with a new one; it must not widen who may read it.
TEST_F(SyncDevice, SaveKeepsTheReplacedFilesModeAndTheBakGetsItToo)
{
    // With this mask a file created the ordinary way gets 0644, which is none of the modes tested.
    // Creating it with mode 0660 would give 0640, so the save has to set the mode explicitly to
    // pass.
    const mode_t previousMask = umask(022);
    for (mode_t mode : {mode_t(0600), mode_t(0660), mode_t(0444)}) {
        // The mode is printed in decimal: 0600 gives "m384", 0660 "m432" and 0444 "m292".
        const std::string name = "m" + std::to_string(mode);
        const std::string file = "sync_" + name + ".track";
        writeFile(file, fileOf({{1, 1.0f, 0}}));
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        setKeys(sync_get_track(device, name.c_str()), {{2, 2.0f, 0}});
    }
    EXPECT_EQ(sync_save_tracks(device), 0);
    // Put back before the checks, since a failing ASSERT leaves the test at once and the mask
    // applies to the whole process.
    umask(previousMask);

    for (mode_t mode : {mode_t(0600), mode_t(0660), mode_t(0444)}) {
        const std::string file = "sync_m" + std::to_string(mode) + ".track";
        struct stat saved {
        }, bak{};
        ASSERT_EQ(stat(file.c_str(), &saved), 0);
        ASSERT_EQ(stat((file + ".bak").c_str(), &bak), 0);
        // The mask removes the file type and leaves the permission, set-id and sticky bits.
        EXPECT_EQ(saved.st_mode & 07777, mode) << file;
        EXPECT_EQ(bak.st_mode & 07777, mode) << file << ".bak";
        EXPECT_EQ(readFile(file), fileOf({{1, 1.0f, 0}, {2, 2.0f, 0}}));
    }
}

TEST_F(SyncDevice, FileThatGetsInTheWayAfterReadingFailsOnlyItsTrack)
{
    setKeys(sync_get_track(device, "a"), {{1, 1.0f, 0}});
    setKeys(sync_get_track(device, "b"), {{2, 2.0f, 0}});
    setKeys(sync_get_track(device, "c"), {{3, 3.0f, 0}});
    // Made after the tracks were read, so it is the save that discovers it. The track stands
    // between two others, to show that both the one before and the one after are still saved.
    fs::create_directory("sync_b.track");

    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[sync] failed to save sync_b.track: not a regular file\n");
    EXPECT_EQ(readFile("sync_a.track"), fileOf({{1, 1.0f, 0}}));
    EXPECT_TRUE(fs::is_directory("sync_b.track"));
    EXPECT_EQ(readFile("sync_c.track"), fileOf({{3, 3.0f, 0}}));
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"sync_a.track", "sync_b.track", "sync_c.track"}));
}

TEST_F(SyncDevice, SymlinksPlantedAtTemporaryNamesRedirectNothing)
{
    const std::string victim = dir.file("victim");
    const std::string old = fileOf({{1, 1.0f, 0}});
    writeFile(victim, "precious");
    writeFile("sync_t.track", old);
    // The file holds one key and the track another, so there is something to write and an old file
    // to keep.
    replaceKeys(sync_get_track(device, "t"), {{2, 2.0f, 0}});

    // Some names taken: the save uses a free one. Every name taken: it fails.
    for (int planted : {1, TEMPORARY_NAMES}) {
        SCOPED_TRACE(std::to_string(planted) + " names planted");
        // A save that opened such a name without insisting on a new file would write through the
        // link into the victim.
        for (int n = 0; n < planted; ++n)
            fs::create_symlink(victim, temporaryName(n));
        testing::internal::CaptureStdout();
        int result = sync_save_tracks(device);
        std::string lines = testing::internal::GetCapturedStdout();
        if (planted < TEMPORARY_NAMES) {
            EXPECT_EQ(result, 0) << lines;
            EXPECT_EQ(readFile("sync_t.track"), fileOf({{2, 2.0f, 0}}));
            EXPECT_EQ(readFile("sync_t.track.bak"), old);
            // Puts the old file back for the second round, which would otherwise find its bytes
            // already saved and have nothing to write.
            writeFile("sync_t.track", old);
        } else {
            EXPECT_EQ(result, -1);
            // With every name taken, the error of the last attempt is what gets reported.
            EXPECT_EQ(lines, "[sync] failed to save sync_t.track: File exists\n");
            EXPECT_EQ(readFile("sync_t.track"), old);
        }
        EXPECT_EQ(readFile(victim), "precious");
        for (int n = 0; n < planted; ++n) {
            // The links belong to someone else as far as the save can tell, so it must not clear
            // them away either, not even when it fails.
            EXPECT_TRUE(fs::is_symlink(temporaryName(n)));
            fs::remove(temporaryName(n));
        }
    }
}

TEST_F(SyncDevice, TrackNameTooLongForTheFileSystemFailsOnlyItself)
{
    std::string lines;
    sync_set_log(device, collectLines, &lines);
    // With "sync_" and ".track" the file name has 311 characters, more than the 255 that Linux
    // file systems commonly allow.
    sync_get_track(device, std::string(300, 'q').c_str());
    setKeys(sync_get_track(device, "normal"), {{1, 1.0f, 0}});
    // What was reported while reading, if anything, is not part of this check.
    lines.clear();

    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_EQ(lines, "[sync] failed to save sync_" + std::string(300, 'q') + ".track: File name too long\n");
    EXPECT_EQ(readFile("sync_normal.track"), fileOf({{1, 1.0f, 0}}));
}

TEST_F(SyncDevice, FullDiskKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    fs::create_directory("full");
    std::string found = inChild([this] {
        // A private mount of a two-page file system: the old file takes one
        // page, a filler the other, and nothing more fits.
        bool root = geteuid() == 0;
        // Read before unshare: in a new user namespace without a mapping both would come back as
        // the overflow id.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        // Mounting takes root. Another user gets it inside a user namespace of the child's own,
        // where the system permits one.
        if (unshare(root ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0)
            return std::string("skip: no private mount: ") + std::strerror(errno);
        if (!root) {
            // The kernel lets an unprivileged process write gid_map only after setgroups has been
            // denied. Each map then makes the one outer id root inside.
            writeFile("/proc/self/setgroups", "deny");
            writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        const std::string full = dir.file("full");
        // The mounts are made private first, so that the new one does not spread to the rest of
        // the system. The chdir is needed because the working directory still lies in the old file
        // system, and track paths are relative to it.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", full.c_str(), "tmpfs", 0, "size=8k") != 0 || chdir(full.c_str()) != 0)
            return std::string("skip: cannot mount a small file system: ") + std::strerror(errno);
        writeFile("sync_t.track", fileOf({{1, 1.0f, 0}}));
        std::string page(4096, 'f');
        FILE* filler = std::fopen("filler", "wb");
        // Flushed after each page, so that a full disk shows in the loop: it ends with the first
        // write or flush that fails.
        while (filler && std::fwrite(page.data(), 1, page.size(), filler) == page.size() && std::fflush(filler) == 0) {}
        if (filler)
            std::fclose(filler);

        std::string lines;
        sync_device* d = sync_create_device("sync");
        sync_set_log(d, collectLines, &lines);
        sync_key key{2, 2.0f, SYNC_INTERP_STEP};
        sync_set_key(const_cast<sync_track*>(sync_get_track(d, "t")), &key);
        lines += "save " + std::to_string(sync_save_tracks(d)) + "\n";
        sync_destroy_device(d);
        // Prints 1 when the old bytes are still there.
        lines += "file " + std::to_string(readFile("sync_t.track") == fileOf({{1, 1.0f, 0}})) + "\n";
        for (const std::string& name : filesIn("."))
            lines += name + "\n";
        return lines;
    });
    // The skip has to be raised here, because the child can only send text. A machine that does
    // not allow the mount thus skips the test instead of failing it.
    if (found.starts_with("skip: "))
        GTEST_SKIP() << found;
    EXPECT_EQ(found,
              "[sync] failed to save sync_t.track: No space left on device\n"
              "save -1\n"
              "file 1\n"
              "filler\n"
              "sync_t.track\n");
}

// A save killed at any moment leaves every file whole: the old bytes or the new.
TEST_F(SyncDevice, SaveKilledAtRandomMomentsLeavesEveryFileWhole)
{
    const char* const names[] = {"a", "b", "c"};
    // Content 0 has 40 keys (364 bytes) and content 1 has 70 (634 bytes), and the values also
    // depend on the track. So the six files all differ, and one cut short or mixed from two
    // matches none of them.
    auto contents = [](int which, int track) {
        std::vector<KeyData> keys;
        for (int i = 0; i < 40 + 30 * which; ++i)
            keys.push_back({i * 2, float(which * 100 + track * 10 + i), i % 4});
        return keys;
    };
    std::set<std::string> allowed;
    for (int which : {0, 1})
        for (int track = 0; track < 3; ++track)
            allowed.insert(fileOf(contents(which, track)));
    // The files start out whole with content 0, so a kill before the first switch also finds
    // allowed bytes.
    for (int track = 0; track < 3; ++track)
        writeFile(std::string("sync_") + names[track] + ".track", fileOf(contents(0, track)));

    // Saves the tracks with one content or the other, as the child does over and over.
    auto saveRound = [&](sync_device* d, int which) {
        for (int track = 0; track < 3; ++track) {
            sync_track* t = sync_track_at(d, track);
            // Emptied by hand, because setting keys alone would leave the rows of the longer
            // content in place.
            free(t->keys);
            t->keys = nullptr;
            t->key_count = 0;
            for (const KeyData& k : contents(which, track)) {
                sync_key key{k.row, k.value, sync_interpolation(k.interpolation)};
                sync_set_key(t, &key);
            }
        }
        sync_save_tracks(d);
    };
    auto newDevice = [&] {
        sync_device* d = sync_create_device("sync");
        sync_set_log(
            d, [](void*, sync_log_level, const char*) {}, nullptr);
        // Tracks keep the order in which they are created, so index n in saveRound belongs to
        // names[n].
        for (const char* name : names)
            sync_get_track(d, name);
        return d;
    };

    sync_device* d = newDevice();
    std::set<std::string> seen;
    killSavesMidway(
        300, [&](int which) { saveRound(d, which); },
        [&](pid_t, int kill) {
            // Runs after a kill, on whatever that save left on the disk.
            for (int track = 0; track < 3; ++track) {
                const std::string file = std::string("sync_") + names[track] + ".track";
                std::string bytes = readFile(file);
                ASSERT_TRUE(allowed.count(bytes))
                    << file << " after kill " << kill << " holds " << bytes.size() << " bytes of neither content";
                seen.insert(bytes);
                // There is no copy until a save has first replaced the file, so a missing one is
                // fine; one that exists must be whole.
                if (fs::exists(file + ".bak")) {
                    ASSERT_TRUE(allowed.count(readFile(file + ".bak"))) << file << ".bak after kill " << kill;
                }
            }
        });
    sync_destroy_device(d);
    // Both contents of each track must have turned up, six in all. Otherwise the files never
    // changed under the kills and the checks above proved nothing.
    EXPECT_EQ(seen.size(), allowed.size()) << "the kills never caught a save that had switched the files";
}

TEST_F(SyncDevice, LogCallbackReceivesEveryLineAndNullRestoresTheDefault)
{
    // One byte is less than the 4-byte count, so reading the track is certain to report a line.
    writeFile("sync_damaged.track", bytes({1}));
    std::string lines;
    sync_set_log(device, collectLines, &lines);
    testing::internal::CaptureStdout();
    sync_get_track(device, "damaged");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(lines, "[sync] damaged track file sync_damaged.track: its key count is cut short, kept 0 keys\n");

    // From here on lines go to standard output again. A second file is needed, because the first
    // track is in memory and would not be read again.
    sync_set_log(device, nullptr, nullptr);
    writeFile("sync_other.track", bytes({1}));
    testing::internal::CaptureStdout();
    sync_get_track(device, "other");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[sync] damaged track file sync_other.track: its key count is cut short, kept 0 keys\n");
}

// ---- Damaged files ----------------------------------------------------------

struct Damage {
    // One damaged file: its bytes, the keys that survive and the exact line reported. The label
    // becomes part of the test's name.
    const char* label;
    std::string file;
    std::vector<KeyData> kept;
    std::string message;
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.label;
}

class SyncDamagedFile : public SyncDevice, public testing::WithParamInterface<Damage> {};

// The second number is the count as the file states it, read as a signed number, so it can be
// negative.
std::string keptMessage(int kept, int announced)
{
    return "[sync] damaged track file sync_t.track: kept " + std::to_string(kept) + " of " + std::to_string(announced)
        + " keys\n";
}

const std::string CUT_COUNT = "[sync] damaged track file sync_t.track: its key count is cut short, kept 0 keys\n";

// Reading ends at the first record that is incomplete, does not ascend in row or has an
// interpolation above 3, and good records behind it are dropped too: rows 5, 3, 8 keep only row 5.
// RecordCutShort has 5 of the 9 bytes of its second record. A count of -1 keeps nothing although a
// good record follows. With a count of 2147483647, the two records present decide what is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncDamagedFile,
    testing::Values(
        Damage{"OneByte", bytes({1}), {}, CUT_COUNT}, Damage{"ThreeBytes", bytes({2, 0, 0}), {}, CUT_COUNT},
        Damage{"NegativeCount", le32(uint32_t(-1)) + record(0, 1, 1), {}, keptMessage(0, -1)},
        Damage{
            "CountBeyondData", le32(3) + record(0, 1, 1) + record(5, 2, 2), {{0, 1, 1}, {5, 2, 2}}, keptMessage(2, 3)},
        Damage{
            "RecordCutShort", le32(2) + record(0, 1, 3) + record(5, 2, 0).substr(0, 5), {{0, 1, 3}}, keptMessage(1, 2)},
        Damage{"RowsOutOfOrder",
               le32(3) + record(5, 1, 0) + record(3, 2, 0) + record(8, 3, 0),
               {{5, 1, 0}},
               keptMessage(1, 3)},
        Damage{"DuplicateRow", le32(2) + record(5, 1, 0) + record(5, 2, 0), {{5, 1, 0}}, keptMessage(1, 2)},
        Damage{"InterpolationAboveThree",
               le32(3) + record(1, 1, 1) + record(2, 2, 4) + record(3, 3, 0),
               {{1, 1, 1}},
               keptMessage(1, 3)},
        Damage{"HugeCountInSmallFile",
               le32(INT32_MAX) + record(0, 1, 0) + record(1, 2, 0),
               {{0, 1, 0}, {1, 2, 0}},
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
    // A track without keys has a null array, not an allocated empty one.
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
    // Here even a file that gave no keys at all gets a copy, unlike a valid empty one: its bytes
    // may still be of use to someone.
    EXPECT_EQ(readFile("sync_t.track.bak"), d.file);
    EXPECT_EQ(readFile("sync_t.track"), fileOf(d.kept));

    // Later saves replace only the track file: the copy is of the damaged original.
    setKeys(track, {{100, 7.0f, 0}});
    ASSERT_EQ(sync_save_tracks(device), 0);
    // An ordinary file's copy would now hold the previous save. That must not happen here, or the
    // second save would destroy the only copy of the original.
    EXPECT_EQ(readFile("sync_t.track.bak"), d.file);
    // Row 100 is above the rows in the table, so the new key is the last one.
    EXPECT_EQ(reread("t").back(), (KeyData{100, 7.0f, 0}));
}

TEST_F(SyncDevice, DamagedFileIsNotReplacedWhenItsCopyCannotBeKept)
{
    // Announces two keys and holds one, so the track keeps the key at row 1.
    std::string damaged = le32(2) + record(1, 1, 0);
    writeFile("sync_t.track", damaged);
    testing::internal::CaptureStdout();
    sync_get_track(device, "t");
    testing::internal::GetCapturedStdout();
    fs::create_directory("sync_t.track.bak");
    // With something in it, the directory cannot simply be replaced or removed to make room for
    // the copy.
    writeFile("sync_t.track.bak/inside", "x");

    testing::internal::CaptureStdout();
    EXPECT_EQ(sync_save_tracks(device), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[sync] failed to keep a copy of damaged sync_t.track, so it stays as it is: Is a directory\n");
    EXPECT_EQ(readFile("sync_t.track"), damaged);
    // The attempt must not leave a temporary file behind either.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"sync_t.track", "sync_t.track.bak"}));

    // Once the copy can be made, the save goes through.
    fs::remove_all("sync_t.track.bak");
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track.bak"), damaged);
    // The count is now 1: the save writes the keys that were kept, and the damage remains in the
    // copy.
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
    // The keys were not changed, so the save finds the same bytes on the disk and has nothing to
    // replace.
    EXPECT_FALSE(fs::exists("sync_t.track.bak"));
    EXPECT_EQ(readFile("sync_t.track"), fileOf(keys));
}

}  // namespace
