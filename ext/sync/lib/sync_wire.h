/*
 * Every message of the link between a demo and its sync editor, packed into
 * and unpacked from its bytes in one place, so the sync client, the editor
 * and the test peers cannot disagree on a byte. The codes, sizes and
 * greetings are in sync_protocol.h.
 *
 * Each pack function fills a whole message, code byte first, into a buffer
 * of exactly the message's size; each unpack function reads one from such a
 * buffer, whose code byte the caller has already looked at. A get-track
 * request is its header and then the name's bytes, which the caller copies.
 * Integers travel big-endian, a float as the 32 bits of its single-precision
 * form. Nothing here checks a value: the reader of a message decides what it
 * accepts (an interpolation above SYNC_MAX_INTERPOLATION, a track index it
 * does not know).
 *
 * A .track file holds the same kinds of numbers little-endian; its two byte
 * helpers are here too, beside the conversions both share, so that the
 * library turns bytes into numbers in this one place.
 *
 * Inline functions without state, reentrant, plain C usable from C and C++.
 */
#ifndef SYNC_WIRE_H
#define SYNC_WIRE_H

#include "sync_protocol.h"

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rows are signed; the conversion is spelled out because a plain cast of an
 * unsigned value above INT32_MAX is the compiler's choice. */
static inline int32_t sync_wire_i32_from_u32(uint32_t u)
{
    return u <= INT32_MAX ? (int32_t)u : -(int32_t)(UINT32_MAX - u) - 1;
}

static inline uint32_t sync_wire_f32_to_bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static inline float sync_wire_f32_from_bits(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static inline void sync_wire_put_u32(unsigned char *bytes, uint32_t value)
{
    bytes[0] = (unsigned char)(value >> 24);
    bytes[1] = (unsigned char)(value >> 16);
    bytes[2] = (unsigned char)(value >> 8);
    bytes[3] = (unsigned char)value;
}

static inline uint32_t sync_wire_get_u32(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

static inline int32_t sync_wire_get_i32(const unsigned char *bytes)
{
    return sync_wire_i32_from_u32(sync_wire_get_u32(bytes));
}

static inline void sync_wire_put_f32(unsigned char *bytes, float value)
{
    sync_wire_put_u32(bytes, sync_wire_f32_to_bits(value));
}

static inline float sync_wire_get_f32(const unsigned char *bytes)
{
    return sync_wire_f32_from_bits(sync_wire_get_u32(bytes));
}

/* ---- The .track file's byte order -------------------------------------- */

static inline void sync_wire_put_le32(unsigned char *bytes, uint32_t value)
{
    bytes[0] = (unsigned char)value;
    bytes[1] = (unsigned char)(value >> 8);
    bytes[2] = (unsigned char)(value >> 16);
    bytes[3] = (unsigned char)(value >> 24);
}

static inline uint32_t sync_wire_get_le32(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

/* ---- Editor to demo ---------------------------------------------------- */

static inline void sync_pack_set_key(unsigned char message[SYNC_SET_KEY_SIZE], uint32_t track, int32_t row,
                                     float value, unsigned char interpolation)
{
    message[0] = SYNC_CMD_SET_KEY;
    sync_wire_put_u32(message + 1, track);
    sync_wire_put_u32(message + 5, (uint32_t)row);
    sync_wire_put_f32(message + 9, value);
    message[13] = interpolation;
}

static inline void sync_unpack_set_key(const unsigned char message[SYNC_SET_KEY_SIZE], uint32_t *track,
                                       int32_t *row, float *value, unsigned char *interpolation)
{
    *track = sync_wire_get_u32(message + 1);
    *row = sync_wire_get_i32(message + 5);
    *value = sync_wire_get_f32(message + 9);
    *interpolation = message[13];
}

static inline void sync_pack_delete_key(unsigned char message[SYNC_DELETE_KEY_SIZE], uint32_t track,
                                        int32_t row)
{
    message[0] = SYNC_CMD_DELETE_KEY;
    sync_wire_put_u32(message + 1, track);
    sync_wire_put_u32(message + 5, (uint32_t)row);
}

static inline void sync_unpack_delete_key(const unsigned char message[SYNC_DELETE_KEY_SIZE], uint32_t *track,
                                          int32_t *row)
{
    *track = sync_wire_get_u32(message + 1);
    *row = sync_wire_get_i32(message + 5);
}

/* A nonzero flag pauses, 0 resumes; an editor sends 1 to pause. */
static inline void sync_pack_pause(unsigned char message[SYNC_PAUSE_SIZE], unsigned char flag)
{
    message[0] = SYNC_CMD_PAUSE;
    message[1] = flag;
}

/* The flag byte as sent: any nonzero value pauses. */
static inline unsigned char sync_unpack_pause(const unsigned char message[SYNC_PAUSE_SIZE])
{
    return message[1];
}

static inline void sync_pack_save_tracks(unsigned char message[SYNC_SAVE_TRACKS_SIZE])
{
    message[0] = SYNC_CMD_SAVE_TRACKS;
}

/* ---- Both ways: the editor moves the demo, the demo reports its row ----- */

static inline void sync_pack_set_row(unsigned char message[SYNC_SET_ROW_SIZE], int32_t row)
{
    message[0] = SYNC_CMD_SET_ROW;
    sync_wire_put_u32(message + 1, (uint32_t)row);
}

static inline int32_t sync_unpack_set_row(const unsigned char message[SYNC_SET_ROW_SIZE])
{
    return sync_wire_get_i32(message + 1);
}

/* ---- Demo to editor ---------------------------------------------------- */

/* The header of a get-track request; the name's bytes follow it. */
static inline void sync_pack_get_track(unsigned char header[SYNC_GET_TRACK_HEADER_SIZE], uint32_t name_length)
{
    header[0] = SYNC_CMD_GET_TRACK;
    sync_wire_put_u32(header + 1, name_length);
}

/* The length of the name that follows the header. */
static inline uint32_t sync_unpack_get_track(const unsigned char header[SYNC_GET_TRACK_HEADER_SIZE])
{
    return sync_wire_get_u32(header + 1);
}

#ifdef __cplusplus
}
#endif

#endif
