// Every message of the editor link against its bytes written out by hand:
// the library, the editor and the test peers all pack with one header, so
// only a table like this one notices when that header itself is wrong.
#include "sync_wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Taking the array by reference lets N be deduced, so every byte of the buffer is printed and a
// wrong size constant shows up as a string of the wrong length.
template <size_t N> std::string hex(const unsigned char (&message)[N])
{
    std::string text;
    // Two digits, the space and the terminating zero.
    char pair[4];
    for (unsigned char byte : message) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    // Drops the space after the last byte. An array has at least one element, so the text is never
    // empty here.
    text.pop_back();
    return text;
}

TEST(SyncWire, SetKeyAndDeleteKeyTravelBigEndianWithSignedRowsAndSinglePrecisionValues)
{
    struct Case {
        uint32_t track;
        int32_t row;
        float value;
        unsigned char interpolation;
        const char* setKey;
        const char* deleteKey;
    };
    // 0x01020304 has four different bytes, so any swapped pair shows. Row -1 must come out as FF
    // FF FF FF, and -0.5f as BF 00 00 00, with the sign in the top bit.
    const Case cases[] = {
        {0, 0, 0.0f, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00", "01 00 00 00 00 00 00 00 00"},
        {0x01020304, 16, 1.0f, 1, "00 01 02 03 04 00 00 00 10 3F 80 00 00 01", "01 01 02 03 04 00 00 00 10"},
        {7, -1, -0.5f, 3, "00 00 00 00 07 FF FF FF FF BF 00 00 00 03", "01 00 00 00 07 FF FF FF FF"},
        {0xFFFFFFFF, INT32_MIN, 0.1f, 2, "00 FF FF FF FF 80 00 00 00 3D CC CC CD 02", "01 FF FF FF FF 80 00 00 00"},
    };
    for (const Case& c : cases) {
        unsigned char setKey[SYNC_SET_KEY_SIZE];
        sync_pack_set_key(setKey, c.track, c.row, c.value, c.interpolation);
        EXPECT_EQ(hex(setKey), c.setKey);
        // Zeros are also what the first case expects, so it is the later cases that prove the
        // unpacking writes all four values.
        uint32_t track = 0;
        int32_t row = 0;
        float value = 0;
        unsigned char interpolation = 0;
        sync_unpack_set_key(setKey, &track, &row, &value, &interpolation);
        EXPECT_EQ(track, c.track);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(interpolation, c.interpolation);

        unsigned char deleteKey[SYNC_DELETE_KEY_SIZE];
        sync_pack_delete_key(deleteKey, c.track, c.row);
        EXPECT_EQ(hex(deleteKey), c.deleteKey);
        sync_unpack_delete_key(deleteKey, &track, &row);
        EXPECT_EQ(track, c.track);
        EXPECT_EQ(row, c.row);
    }
}

TEST(SyncWire, RowPauseSaveAndTrackRequestBytes)
{
    // A round trip alone would also pass if packing and unpacking were wrong in the same way,
    // hence the bytes written out for -2 below.
    for (int32_t row : {0, 23, -2, INT32_MAX, INT32_MIN}) {
        unsigned char message[SYNC_SET_ROW_SIZE];
        sync_pack_set_row(message, row);
        EXPECT_EQ(sync_unpack_set_row(message), row);
    }
    unsigned char setRow[SYNC_SET_ROW_SIZE];
    sync_pack_set_row(setRow, -2);
    EXPECT_EQ(hex(setRow), "03 FF FF FF FE");

    unsigned char pause[SYNC_PAUSE_SIZE];
    sync_pack_pause(pause, 1);
    EXPECT_EQ(hex(pause), "04 01");
    sync_pack_pause(pause, 0);
    EXPECT_EQ(hex(pause), "04 00");
    sync_pack_pause(pause, 0x80);
    EXPECT_EQ(sync_unpack_pause(pause), 0x80) << "the flag byte is kept as sent";

    unsigned char save[SYNC_SAVE_TRACKS_SIZE];
    sync_pack_save_tracks(save);
    EXPECT_EQ(hex(save), "05");

    unsigned char header[SYNC_GET_TRACK_HEADER_SIZE];
    sync_pack_get_track(header, 0x0105);
    EXPECT_EQ(hex(header), "02 00 00 01 05");
    EXPECT_EQ(sync_unpack_get_track(header), 0x0105u);
}

TEST(SyncWire, TrackFileNumbersAreLittleEndianAndShareTheSignAndFloatConversions)
{
    struct Case {
        uint32_t value;
        const char* bytes;
        int32_t asRow;
    };
    // The bytes are the low end first, 0x01020304 giving 04 03 02 01. asRow is the same 32 bits
    // read as two's complement: 0x80000000 is INT32_MIN and 0xFFFFFFFE is -2.
    const Case cases[] = {
        {0, "00 00 00 00", 0},
        {0x01020304, "04 03 02 01", 0x01020304},
        {0x7FFFFFFF, "FF FF FF 7F", INT32_MAX},
        {0x80000000, "00 00 00 80", INT32_MIN},
        {0xFFFFFFFE, "FE FF FF FF", -2},
    };
    for (const Case& c : cases) {
        unsigned char bytes[4];
        sync_wire_put_le32(bytes, c.value);
        EXPECT_EQ(hex(bytes), c.bytes);
        EXPECT_EQ(sync_wire_get_le32(bytes), c.value) << c.bytes;
        EXPECT_EQ(sync_wire_i32_from_u32(c.value), c.asRow) << c.bytes;
    }
    EXPECT_EQ(sync_wire_f32_to_bits(1.0f), 0x3F800000u);
    EXPECT_EQ(sync_wire_f32_to_bits(-0.5f), 0xBF000000u);
    // Compared exactly: 0x3DCCCCCD is the float nearest to 0.1, so even one wrong bit fails.
    EXPECT_EQ(sync_wire_f32_from_bits(0x3DCCCCCDu), 0.1f);
}

}  // namespace
