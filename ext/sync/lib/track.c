/* Keys and their interpolation. The arithmetic follows a fixed order (value
 * difference in single precision, everything else in double) so that every
 * client computes the same value bit for bit as the editor shows it. */
#include "sync.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

int sync_find_key(const struct sync_track *track, int row)
{
    int lo = 0;
    int hi = track->key_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2; /* (lo + hi) / 2 without overflow */
        if (row > track->keys[mid].row)
            lo = mid + 1;
        else if (row < track->keys[mid].row)
            hi = mid;
        else
            return mid;
    }
    return ~lo;
}

/* How many keys a read may step over from where the last one landed before
 * it searches instead. A demo's row moves a fraction of a row each frame, so
 * it crosses at most one key between reads unless it jumps. */
#define HINT_STEPS 2

/* Walks forward from the hinted index to the last key at or before the row.
 * The hint is only trusted once it is in range and not past the row, since
 * keys may have changed since it was stored. Returns -2 when the row is out
 * of reach, which no floor index can be. */
static int walk_from_hint(const struct sync_track *track, int row)
{
    int i = track->read_hint;
    if (i < -1 || i >= track->key_count || (i >= 0 && track->keys[i].row > row))
        return -2;
    for (int step = 0; step <= HINT_STEPS; ++step) {
        if (i + 1 == track->key_count || track->keys[i + 1].row > row)
            return i;
        ++i;
    }
    return -2;
}

/* Index of the last key at or before the row, -1 before the first key. The
 * answer is the same whether the walk or the search finds it: keys are in
 * strictly ascending order, so exactly one index fits. */
static int key_idx_floor(const struct sync_track *track, int row)
{
    int i = walk_from_hint(track, row);
    if (i == -2) {
        i = sync_find_key(track, row);
        i = i < 0 ? -2 - i : i;
    }
    /* The one write of a read: callers hand the track over read-only because
     * its keys and value do not change (see read_hint in sync.h). */
    ((struct sync_track *)track)->read_hint = i;
    return i;
}

/* Position of the row inside the segment from k[0] to k[1], in [0, 1). The
 * row difference is taken in 64 bits: keys far apart would overflow int. */
static double segment_t(const struct sync_key k[2], double row)
{
    int64_t span = (int64_t)k[1].row - k[0].row;
    return (row - k[0].row) / (double)span;
}

/* The value difference is a float subtraction on purpose: it is what makes
 * 0.1 -> 0.3 give 0.20000001043081284 halfway. */
static double value_span(const struct sync_key k[2])
{
    float d = k[1].value - k[0].value;
    return d;
}

static double key_linear(const struct sync_key k[2], double row)
{
    double t = segment_t(k, row);
    return value_span(k) * t + k[0].value;
}

static double key_smooth(const struct sync_key k[2], double row)
{
    double t = segment_t(k, row);
    return value_span(k) * ((3.0 - (t + t)) * (t * t)) + k[0].value;
}

static double key_ramp(const struct sync_key k[2], double row)
{
    double t = segment_t(k, row);
    return value_span(k) * pow(t, 2.0) + k[0].value;
}

double sync_get_val(const struct sync_track *track, double row)
{
    if (track->key_count == 0)
        return 0.0;

    int i = key_idx_floor(track, (int)floor(row));
    if (i < 0)
        return track->keys[0].value;
    if (i == track->key_count - 1)
        return track->keys[i].value;

    const struct sync_key *k = &track->keys[i];
    switch (k->interpolation) {
        case SYNC_INTERP_LINEAR:
            return key_linear(k, row);
        case SYNC_INTERP_SMOOTH:
            return key_smooth(k, row);
        case SYNC_INTERP_RAMP:
            return key_ramp(k, row);
        default: /* SYNC_INTERP_STEP; nothing else can get into a track */
            return k->value;
    }
}

int sync_set_key(struct sync_track *track, const struct sync_key *key)
{
    /* A kind the file format cannot hold would end the track at the next load. */
    if ((unsigned)key->interpolation > SYNC_INTERP_RAMP)
        return -1;
    int i = sync_find_key(track, key->row);
    if (i >= 0) {
        track->keys[i] = *key;
        return 0;
    }

    if (track->key_count == INT_MAX)
        return -1;
    int pos = ~i;
    size_t count = (size_t)track->key_count;
    struct sync_key *keys = realloc(track->keys, (count + 1) * sizeof *keys);
    if (!keys)
        return -1;
    memmove(keys + pos + 1, keys + pos, (count - (size_t)pos) * sizeof *keys);
    keys[pos] = *key;
    track->keys = keys;
    track->key_count++;
    return 0;
}

int sync_del_key(struct sync_track *track, int row)
{
    int i = sync_find_key(track, row);
    if (i < 0)
        return -1;

    size_t remaining = (size_t)track->key_count - 1;
    memmove(track->keys + i, track->keys + i + 1, (remaining - (size_t)i) * sizeof *track->keys);
    track->key_count--;
    if (remaining == 0) {
        free(track->keys);
        track->keys = NULL;
        return 0;
    }

    /* When the smaller block is refused the key is already gone; the old
     * block simply keeps one unused entry, and the track stays valid. */
    struct sync_key *keys = realloc(track->keys, remaining * sizeof *keys);
    if (!keys)
        return -1;
    track->keys = keys;
    return 0;
}

int sync_key_count(const struct sync_track *track)
{
    return track->key_count;
}

const struct sync_key *sync_key_at(const struct sync_track *track, int index)
{
    return index >= 0 && index < track->key_count ? &track->keys[index] : NULL;
}
