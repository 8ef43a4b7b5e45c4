/*
 * The bytes of the link between a demo and its sync editor, in one place for
 * both sides: the sync client, the editor and the test peers all include this
 * header, so a code or a size cannot drift between them.
 *
 * A connection is one TCP byte stream. The demo sends its greeting, the
 * editor answers with its own, and from then on each message is one code
 * byte followed by a payload whose size the code fixes (a get-track request
 * carries a name of the length it announces). Integers are big-endian; a
 * float travels as the 32 bits of its single-precision form, like an
 * unsigned integer.
 *
 * Constants only: no function, no state. Plain C, usable from C and C++.
 */
#ifndef SYNC_PROTOCOL_H
#define SYNC_PROTOCOL_H

/* The port a demo dials on the local machine and an editor listens on. */
#define SYNC_DEFAULT_PORT 1338

/* Greetings, sent once each right after the connection is made, without a
 * terminator: the demo's first, then the editor's answer. */
#define SYNC_CLIENT_GREETING "hello, synctracker!"
#define SYNC_CLIENT_GREETING_SIZE 19
#define SYNC_EDITOR_GREETING "hello, demo!"
#define SYNC_EDITOR_GREETING_SIZE 12

/* Message codes. Editor to demo: set key, delete key, set row, pause, save
 * tracks. Demo to editor: get track, set row (the row it plays). */
enum {
    SYNC_CMD_SET_KEY = 0, /* track index u32, row i32, value f32, interpolation u8 */
    SYNC_CMD_DELETE_KEY = 1, /* track index u32, row i32 */
    SYNC_CMD_GET_TRACK = 2, /* name length u32, then the name's bytes */
    SYNC_CMD_SET_ROW = 3, /* row i32 */
    SYNC_CMD_PAUSE = 4, /* flag u8: nonzero pauses, 0 resumes */
    SYNC_CMD_SAVE_TRACKS = 5 /* nothing */
};

/* Whole message sizes, code byte included. A get-track request is its header
 * followed by the name. */
enum {
    SYNC_SET_KEY_SIZE = 14,
    SYNC_DELETE_KEY_SIZE = 9,
    SYNC_SET_ROW_SIZE = 5,
    SYNC_PAUSE_SIZE = 2,
    SYNC_SAVE_TRACKS_SIZE = 1,
    SYNC_GET_TRACK_HEADER_SIZE = 5
};

/* The largest interpolation byte a set-key command may carry (ramp). */
#define SYNC_MAX_INTERPOLATION 3

#endif
