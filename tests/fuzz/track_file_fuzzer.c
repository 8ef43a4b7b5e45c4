/* Feeds arbitrary bytes to the .track reader as a track's file and checks
 * that the track it leaves is sound: the keys are exactly the valid records
 * in front of the first bad one, in strictly ascending rows, and the track
 * then works with every other operation. */
#define _POSIX_C_SOURCE 200809L

#include "sync.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const uint8_t *input;
static size_t input_size;

/* Serves the current input as the track's file, whatever its name. */
static FILE *open_input(const char *path, const char *mode)
{
    (void)path;
    if (input_size == 0)
        return fopen("/dev/null", mode); /* fmemopen refuses an empty buffer */
    return fmemopen((void *)input, input_size, mode);
}

static uint32_t le32(const uint8_t *b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static int32_t row_at(size_t i)
{
    uint32_t u = le32(input + 4 + 9 * i);
    return u <= INT32_MAX ? (int32_t)u : (int32_t)(u - 0x80000000u) + INT32_MIN;
}

/* How many records a sound reader keeps: count the whole, valid, ascending
 * records in front of the first bad one, up to the announced count. */
static int expected_keys(void)
{
    if (input_size < 4)
        return 0;
    uint32_t announced = le32(input);
    if (announced > INT32_MAX)
        return 0;
    size_t whole = (input_size - 4) / 9;
    size_t n = 0;
    while (n < announced && n < whole && input[4 + 9 * n + 8] <= 3 && (n == 0 || row_at(n) > row_at(n - 1)))
        ++n;
    return (int)n;
}

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "broken track: %s\n", what);
        abort();
    }
}

static void check_track(const struct sync_track *t, int expected)
{
    check(t->key_count == expected, "wrong number of keys kept");
    check(t->key_count == 0 || t->keys != NULL, "keys missing");
    for (int i = 0; i < t->key_count; ++i) {
        const struct sync_key *k = &t->keys[i];
        uint32_t value_bits;
        memcpy(&value_bits, &k->value, sizeof value_bits);
        check(k->row == row_at((size_t)i), "row differs from the file");
        check(value_bits == le32(input + 8 + 9 * (size_t)i), "value differs from the file");
        check((int)k->interpolation == input[12 + 9 * (size_t)i], "interpolation differs from the file");
        check(i == 0 || k->row > t->keys[i - 1].row, "rows out of order");
    }
}

/* Reads values on and between the keys, then deletes and restores each. */
static void exercise(struct sync_track *t)
{
    for (int i = 0; i < t->key_count; ++i) {
        (void)sync_get_val(t, t->keys[i].row);
        if (t->keys[i].row < INT32_MAX)
            (void)sync_get_val(t, t->keys[i].row + 0.5);
    }
    int count = t->key_count;
    for (int i = 0; i < count; ++i) {
        struct sync_key key = t->keys[i];
        check(sync_del_key(t, key.row) == 0, "delete failed");
        check(sync_find_key(t, key.row) < 0, "deleted key still there");
        check(sync_set_key(t, &key) == 0, "insert failed");
        check(t->key_count == count && t->keys[i].row == key.row, "key not restored in place");
    }
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = data;
    input_size = size;
    struct sync_device *device = sync_create_device("fuzz");
    if (!device)
        return 0;
    device->file_ops.open_fn = open_input;
    const struct sync_track *track = sync_get_track(device, "t");
    check(track != NULL, "no track");
    check_track(track, expected_keys());
    exercise(sync_track_at(device, 0));
    sync_destroy_device(device);
    return 0;
}
