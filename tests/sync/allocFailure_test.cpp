// What the sync client does when memory runs out, and that reading a value
// allocates nothing. The test is linked with --wrap=malloc and
// --wrap=realloc, so every allocation the library makes passes through the
// wrappers below, which can refuse one on request and keep count.
#include "process.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

extern "C" {
// The linker's --wrap option binds the __real_ names to the true allocator and sends calls to
// malloc and realloc to the __wrap_ functions. C linkage keeps the names exactly as the linker
// expects.
void* __real_malloc(size_t size);
void* __real_realloc(void* p, size_t size);

static int allocationsBeforeFailure = -1;  // -1: never fail
static int allocationCount = 0;
static size_t largestRequest = 0;

// Counts each request, refused ones too. With 2 allowed, the counter goes 2, 1, 0 and the third
// request is refused; the decrement then leaves -1, so later requests succeed again.
static bool refuseThisOne(size_t size)
{
    ++allocationCount;
    if (size > largestRequest)
        largestRequest = size;
    if (allocationsBeforeFailure < 0)
        return false;
    return allocationsBeforeFailure-- == 0;
}

void* __wrap_malloc(size_t size)
{
    return refuseThisOne(size) ? nullptr : __real_malloc(size);
}

void* __wrap_realloc(void* p, size_t size)
{
    return refuseThisOne(size) ? nullptr : __real_realloc(p, size);
}
}

namespace {

// Refuses the allocation that comes after `allowed` successful ones, once;
// with -1 it only counts.
void failAfter(int allowed)
{
    allocationsBeforeFailure = allowed;
    allocationCount = 0;
    largestRequest = 0;
}

// Disarms a refusal the tested call did not use up, which would otherwise hit a later allocation.
// The counts stay readable.
void neverFail()
{
    allocationsBeforeFailure = -1;
}

// Lowest byte first whatever the host's order: 258 (0x102) becomes 02 01 00 00.
std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(char(v >> (8 * i) & 0xff));
    return s;
}

// One key as stored in a track file, 9 bytes: the row, the float's bit pattern and a byte of value
// 1. memcpy takes the bits unconverted, so 1.0f is written as 0x3f800000.
std::string record(int32_t row, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return le32(uint32_t(row)) + le32(bits) + std::string(1, '\1');
}

// A track outside any device. The library allocates its key array with the malloc family, so
// free() releases it.
struct OwnedTrack {
    sync_track track{};
    ~OwnedTrack() { free(track.keys); }
    void set(int row, float value)
    {
        sync_key key{row, value, SYNC_INTERP_LINEAR};
        // ASSERT_EQ returns from the enclosing function, so set() must be void; a failure ends
        // set(), not the calling test.
        ASSERT_EQ(sync_set_key(&track, &key), 0);
    }
};

TEST(SyncOutOfMemory, FailedInsertLeavesTrackUnchanged)
{
    OwnedTrack t;
    t.set(10, 1);
    t.set(30, 3);
    const sync_key* before = t.track.keys;

    sync_key middle{20, 2, SYNC_INTERP_STEP};
    failAfter(0);
    EXPECT_EQ(sync_set_key(&t.track, &middle), -1);
    neverFail();
    EXPECT_EQ(t.track.key_count, 2);
    EXPECT_EQ(t.track.keys, before);
    EXPECT_EQ(t.track.keys[0].row, 10);
    EXPECT_EQ(t.track.keys[1].row, 30);
}

TEST(SyncOutOfMemory, FailedShrinkStillRemovesTheKey)
{
    OwnedTrack t;
    t.set(1, 1);
    t.set(2, 2);
    t.set(3, 3);

    failAfter(0);
    // -1 reports the refused shrink, yet the key is already gone from the array.
    EXPECT_EQ(sync_del_key(&t.track, 2), -1);
    neverFail();
    ASSERT_EQ(t.track.key_count, 2);
    EXPECT_EQ(t.track.keys[0].row, 1);
    EXPECT_EQ(t.track.keys[1].row, 3);
    // Row 2 is absent and would go in at index 1, which fits -1 - 1 = -2. The value read there is
    // now interpolated linearly between (1, 1) and (3, 3), giving 2.
    EXPECT_EQ(sync_find_key(&t.track, 2), -2);
    EXPECT_EQ(sync_get_val(&t.track, 2), 2.0);

    // The track goes on working normally.
    t.set(2, 5);
    EXPECT_EQ(t.track.key_count, 3);
    EXPECT_EQ(t.track.keys[1].value, 5.0f);
}

TEST(SyncOutOfMemory, ReadingValuesAllocatesNothing)
{
    OwnedTrack t;
    for (int row = 0; row < 1000; row += 10)
        t.set(row, float(row));
    // Armed after the keys are set, so their allocations are not counted. The reads run from
    // before the first key at row 0 to past the last at 990, mostly at fractional rows.
    failAfter(-1);
    double sum = 0;
    for (double row = -5; row < 1005; row += 0.37)
        sum += sync_get_val(&t.track, row);
    EXPECT_GT(sum, 0);
    EXPECT_EQ(allocationCount, 0);
}

TEST(SyncOutOfMemory, DeviceCreationReturnsNullForEitherAllocation)
{
    // 0 refuses the first allocation of the creation, 1 the second.
    for (int allowed : {0, 1}) {
        failAfter(allowed);
        EXPECT_EQ(sync_create_device("sync"), nullptr) << "allowed " << allowed;
        neverFail();
    }
}

class SyncOutOfMemoryWithFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = fs::current_path();
        // The device reads and writes its track files relative to the current directory, so each
        // test works in its own empty one.
        fs::current_path(dir.path());
        device = sync_create_device("sync");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test while a refusal is still armed.
        neverFail();
        sync_destroy_device(device);
        // Step out before dir is destroyed, since its destructor removes this directory.
        fs::current_path(previous);
    }
    TempDir dir;
    fs::path previous;
    sync_device* device = nullptr;
};

TEST_F(SyncOutOfMemoryWithFiles, TrackCreationFailureAddsNothing)
{
    sync_get_track(device, "first");
    // The record, the name and the grown list are three allocations; refuse each in turn.
    for (int allowed : {0, 1, 2}) {
        failAfter(allowed);
        EXPECT_EQ(sync_get_track(device, "second"), nullptr) << "allowed " << allowed;
        neverFail();
        EXPECT_EQ(sync_track_count(device), 1u);
    }
    // The same request now succeeds, so the refusals left the device usable, and the new track
    // lands at index 1, right after "first".
    const sync_track* second = sync_get_track(device, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sync_track_count(device), 2u);
    EXPECT_STREQ(sync_track_at(device, 1)->name, "second");
}

TEST_F(SyncOutOfMemoryWithFiles, HugeAnnouncedCountAllocatesOnlyForTheKeysPresent)
{
    // The header announces 2147483647 keys, but only two 9-byte records follow.
    writeFile("sync_t.track", le32(INT32_MAX) + record(0, 1) + record(1, 2));
    testing::internal::CaptureStdout();
    failAfter(-1);
    const sync_track* track = sync_get_track(device, "t");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(track->key_count, 2);
    // 64 keys leave room for the array to grow in steps, while staying far below the announced
    // count.
    EXPECT_LE(largestRequest, 64 * sizeof(sync_key)) << "allocated from the announced count";
}

TEST_F(SyncOutOfMemoryWithFiles, TrackLeftEmptyByMemoryShortageKeepsACopyOfItsFile)
{
    std::string file = le32(2) + record(0, 1) + record(1, 2);
    writeFile("sync_t.track", file);
    // The track record, its name and the list succeed; the key array is refused.
    failAfter(3);
    testing::internal::CaptureStdout();
    const sync_track* track = sync_get_track(device, "t");
    neverFail();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[sync] out of memory reading sync_t.track, the track stays empty\n");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->key_count, 0);
    EXPECT_EQ(track->keys, nullptr);

    // Saving writes the empty track, a bare zero count, over the file; the .bak copy is what
    // preserves the two keys that could not be loaded.
    ASSERT_EQ(sync_save_tracks(device), 0);
    EXPECT_EQ(readFile("sync_t.track.bak"), file);
    EXPECT_EQ(readFile("sync_t.track"), le32(0));
}

}  // namespace
