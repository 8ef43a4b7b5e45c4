/*
 * The sync client: keyframe tracks indexed by musical rows, their .track
 * files, and the TCP link to a sync editor.
 *
 * QUICK START
 *
 *     #include "sync.h"
 *     #include "sync_protocol.h"   // SYNC_DEFAULT_PORT, the editor's port
 *
 *     // at start-up: tracks are read from sync_<name>.track in the working folder
 *     sync_device *device = sync_create_device("sync");
 *     const sync_track *fade = sync_get_track(device, "fade");
 *     sync_tcp_connect_within(device, "localhost", SYNC_DEFAULT_PORT, 250);   // -1 while no editor runs:
 * fine
 *
 *     // every frame: the row comes from your music's clock
 *     double row = seconds_played * rows_per_second;
 *     if (sync_update(device, (int)floor(row), &callbacks, player) != 0)
 *         sync_tcp_connect(device, "localhost", SYNC_DEFAULT_PORT);   // goes on next frame, never stalls
 *     float alpha = (float)sync_get_val(fade, row);
 *
 *     // at exit
 *     sync_save_tracks(device);
 *     sync_destroy_device(device);
 *
 * `callbacks` is a struct sync_callbacks (below) through which the editor
 * pauses, resumes and seeks your music; pass null to ignore the editor's
 * transport. Without an editor the tracks keep what their files hold.
 * Damaged files and editor trouble are reported as one-line messages on
 * standard output and standard error; sync_set_log hands them to your own
 * logger instead.
 *
 * BUILDING
 *
 * Plain C11 and this one header, usable from C or C++. Either drop
 * ext/sync/lib/ into the demo's build (compile its .c files, link -lm), or
 * use the installed library (the kelvane-dev package):
 *     cc demo.c $(pkg-config --cflags --libs kelvane-sync)
 * or, in CMake:
 *     find_package(KelvaneSync REQUIRED)
 *     target_link_libraries(demo PRIVATE KelvaneSync::sync)
 *
 * Threads: nothing here takes a lock. A device, its tracks and every call on
 * them belong to one thread. path_encode and sync_track_path are not
 * reentrant at all, because they build their results in static buffers.
 *
 * Results: functions returning int give 0 for success and -1 for failure;
 * functions returning pointers give null for failure.
 */
#ifndef SYNC_H
#define SYNC_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the value goes from a key to the next one. The numbers are also the
 * type byte in .track files and on the wire, so they must never change. */
enum sync_interpolation {
    SYNC_INTERP_STEP = 0, /* hold this key's value until the next key */
    SYNC_INTERP_LINEAR = 1, /* straight line */
    SYNC_INTERP_SMOOTH = 2, /* smoothstep: slow at both ends */
    SYNC_INTERP_RAMP = 3 /* t squared: starts slow, speeds up */
};

/* One key: a value standing at an integer row. */
struct sync_key {
    int row;
    float value;
    enum sync_interpolation interpolation;
};

/* What a track's file was like when the device read it, which decides what
 * a save may do with that file. Managed by the device. */
enum sync_file_state {
    SYNC_FILE_INTACT = 0, /* read whole, missing, or never read */
    SYNC_FILE_DAMAGED = 1, /* damaged: the next save first keeps it as "<file>.bak" */
    SYNC_FILE_DAMAGED_KEPT = 2, /* that copy is made; it stays the .bak for the device's life */
    SYNC_FILE_UNREADABLE = 3 /* exists but could not be read: never replaced */
};

/* One named track.
 *
 * The track owns `name` and `keys`. The keys are in strictly ascending row
 * order. `keys` holds exactly `key_count` entries (no spare capacity, except
 * after the one failure described at sync_del_key) and is null when the track
 * has no key. Every interpolation is one of the four kinds above.
 * `file_state` is the device's: see sync_save_tracks. `read_hint` is where
 * the last sync_get_val landed (the index of the key at or before its row),
 * kept so that the next read, a little further on, starts there instead of
 * searching. It is only a guess, checked against the keys on every read, so
 * whoever changes the keys need not touch it; 0 is a fine start. Because
 * sync_get_val writes it, a track must not live in read-only memory. */
struct sync_track {
    char *name;
    struct sync_key *keys;
    int key_count;
    enum sync_file_state file_state;
    int read_hint;
};

/* The functions through which track files are read (writing uses the C
 * library directly). Set to fopen, fread and fclose at creation. */
struct sync_file_ops {
    FILE *(*open_fn)(const char *path, const char *mode);
    size_t (*read_fn)(void *destination, size_t size, size_t count, FILE *stream);
    int (*close_fn)(FILE *stream);
};

/* How serious a line from the library is. */
enum sync_log_level {
    SYNC_LOG_NOTICE = 0, /* a damaged, unreadable or unsaved file; by default on standard output */
    SYNC_LOG_ERROR = 1 /* the editor sent something unknown; by default on standard error */
};

/* Receives each line the library reports, without a line end, on the thread
 * that called into the library. `line` is valid only during the call. */
typedef void (*sync_log_fn)(void *data, enum sync_log_level level, const char *line);

/* Bytes from the editor are read in blocks of up to this size. */
#define SYNC_LINK_BUFFER_SIZE 65536

/* A connection to the editor under way, carried on by the next
 * sync_tcp_connect or sync_update call so that none of them waits on a slow
 * or silent peer.
 * Managed by the device: `socket` is -1 and `host` null while none is under
 * way; `addresses` is the resolver's list, `address` the entry being tried. */
struct sync_connection_attempt {
    char *host;
    unsigned short port;
    void *addresses;
    const void *address;
    int socket;
    int stage;
    size_t exchanged;
    unsigned char answer[12];
    long long address_deadline;
};

/* The root object: owns every track, names their files and holds the editor
 * connection.
 *
 * `base_name` is the base given at creation, already passed through
 * path_encode. `tracks` holds the tracks in creation order; a track's position
 * is its index in the editor protocol. The array of pointers may move when it
 * grows, the track records never move. `last_sent_row` is the last row
 * reported to the editor (-1 at creation). `socket_fd` is the editor
 * connection, -1 while not connected (a connection still greeting is in
 * `attempt`, not here). `log_fn` and `log_data` are set with sync_set_log. `input` holds bytes read from the
 * editor that do not yet make a whole command, or that the last sync_update had no time left for. */
struct sync_device {
    char *base_name;
    struct sync_track **tracks;
    size_t track_count;
    int last_sent_row;
    int socket_fd;
    struct sync_file_ops file_ops;
    sync_log_fn log_fn;
    void *log_data;
    unsigned char input[SYNC_LINK_BUFFER_SIZE];
    size_t input_start;
    size_t input_end;
    struct sync_connection_attempt attempt;
};

/* The transport functions the editor drives. Any of them may be null, and a
 * null one is skipped. `data` is the pointer given to sync_update. */
struct sync_callbacks {
    void (*pause_fn)(void *data, int flag); /* pause when flag is nonzero, resume on 0 */
    void (*set_row_fn)(void *data, int row);
    int (*is_playing_fn)(void *data);
};

typedef enum sync_interpolation sync_interpolation;
typedef enum sync_file_state sync_file_state;
typedef enum sync_log_level sync_log_level;
typedef struct sync_key sync_key;
typedef struct sync_track sync_track;
typedef struct sync_file_ops sync_file_ops;
typedef struct sync_device sync_device;
typedef struct sync_callbacks sync_callbacks;

/* ---- Tracks ------------------------------------------------------------ */

/* Finds the key at `row`. Returns its index (>= 0) when a key stands there,
 * otherwise the bitwise complement of the index a key at `row` would take
 * (-position - 1, always negative). An empty track gives -1. */
int sync_find_key(const struct sync_track *track, int row);

/* Inserts a copy of `key`, or replaces the key on the same row (its value and
 * interpolation). Returns -1 when the interpolation is none of the four
 * kinds or the key array cannot grow; the track is then unchanged. The array is reallocated to the exact size
 * on every insertion, because keys change at editing pace. */
int sync_set_key(struct sync_track *track, const struct sync_key *key);

/* Removes the key at `row`. Returns -1 and leaves the track unchanged when no
 * key stands at `row`. Returns -1 too when the smaller array cannot be
 * obtained: the key is removed all the same and the track stays valid, with
 * one unused entry at the end of its array. Deleting the last key frees the
 * array and leaves `keys` null. */
int sync_del_key(struct sync_track *track, int row);

/* How many keys the track holds. */
int sync_key_count(const struct sync_track *track);

/* The key at `index` in row order (0 is the first), or null when there is
 * none there. Valid until the track's keys next change. */
const struct sync_key *sync_key_at(const struct sync_track *track, int index);

/* The track's value at a fractional row: held, interpolated or eased between
 * the keys around it. An empty track gives 0.0; before the first key, the
 * first key's value; at or after the last key, the last key's value. The
 * floor of `row` must lie within the range of int. Allocates nothing.
 * Reads at the same row or a few keys further on, as a playing demo makes
 * them, cost a step or two; any other row costs a binary search. The result
 * does not depend on which: only the track's `read_hint` is updated. */
double sync_get_val(const struct sync_track *track, double row);

/* ---- Device and track files ------------------------------------------- */

/* Creates a device whose track files are named "<base>_<track>.track" in the
 * working directory, with `base` and the track name encoded by path_encode.
 * Returns null when memory runs out. The caller owns the device and frees it
 * with sync_destroy_device. */
struct sync_device *sync_create_device(const char *base);

/* Closes the editor connection if open (nothing is sent), then frees the
 * device, its tracks and their keys. Does not save: call sync_save_tracks
 * first. Every track pointer of the device becomes invalid. */
void sync_destroy_device(struct sync_device *device);

/* Sets the function that receives every line the library reports, with
 * `data` passed back to it. A null `fn` restores the default, which prints
 * the line and a line end on standard output (notices) or standard error
 * (errors) and flushes. */
void sync_set_log(struct sync_device *device, sync_log_fn fn, void *data);

/* Returns the track with that name (compared byte for byte), creating it when
 * needed. A new track is read from its .track file while no editor is
 * connected, and requested from the editor while one is.
 * - A missing file (and only that) leaves the track empty without a word.
 * - A file that exists but cannot be read (no permission, an I/O error)
 *   reports "[sync] cannot read <file>: <reason>" and leaves the track
 *   empty; no later save replaces that file. Anything but a regular file in
 *   its place (a symbolic link, a folder, a pipe) is never read through and
 *   is reported the same way, as "not a regular file".
 * - A damaged file keeps the valid keys before the first bad record and
 *   reports one "[sync]" line; so does a file that memory runs out reading,
 *   which leaves the track empty.
 * The pointer is read-only for the caller, owned by the device, and stays
 * valid until sync_destroy_device. Returns null only when a new track cannot
 * be created. */
const struct sync_track *sync_get_track(struct sync_device *device, const char *name);

/* How many tracks the device holds. */
size_t sync_track_count(const struct sync_device *device);

/* The track at `index`: tracks keep their creation order, which is also
 * their index on the editor link. Null when index >= sync_track_count.
 * Unlike sync_get_track's, this pointer is writable, for a program that
 * changes the keys itself (an editor, a generator) with sync_set_key and
 * sync_del_key; owned by the device, valid until sync_destroy_device. */
struct sync_track *sync_track_at(struct sync_device *device, size_t index);

/* The index of the track with that name (compared byte for byte), or -1
 * when the device has none. Creates nothing. */
int sync_find_track(const struct sync_device *device, const char *name);

/* Writes every track to its file, in creation order.
 * - A file that already holds exactly the track's bytes is left alone, and
 *   so is its .bak.
 * - Otherwise the bytes go to a new file created exclusively in the same
 *   folder ("kelvane-<tag>-<process id>-<n>.tmp", <tag> a hash of the
 *   file's name as trackFile.c computes it, n from 0 to 7, the first
 *   that is free: never through an existing name or a symbolic link), and
 *   that file is renamed over the old one only
 *   once every byte reached the disk; on any failure it is removed and the
 *   old file stays whole.
 * - The new file keeps the permission bits of the file it replaces (a
 *   private track stays private); a track's first file gets 0666 less the
 *   umask.
 * - Before a file that holds at least one key is replaced, it is kept as
 *   "<file>.bak" (one generation; a file read as damaged is kept even when
 *   it holds none, and its copy then stays the .bak while the device lives),
 *   with the same permission bits. When that copy cannot be made, the file
 *   is not replaced.
 * - A track whose file could not be read is not saved, and neither is one
 *   whose name holds anything but a regular file (a symbolic link is never
 *   written through nor replaced).
 * A track that fails reports one "[sync]" line and the save goes on with the
 * others. Returns 0 when every track was saved, -1 when any failed. */
int sync_save_tracks(struct sync_device *device);

/* Writes one track of the device to its file, as sync_save_tracks does each,
 * but holding the `key_count` keys at `keys` (in strictly ascending row
 * order, each interpolation one of the four kinds) in place of the track's
 * own. A program that spreads a save over time passes the keys each track
 * had when the save began; `keys` may be the track's own. Returns 0 when the
 * file was saved or already held those keys, -1 after one "[sync]" line. */
int sync_save_track(struct sync_device *device, struct sync_track *track, const struct sync_key *keys,
                    int key_count);

/* Encodes text for a file name: ASCII letters, digits, "." and "_" stay,
 * any other byte becomes "-" and two uppercase hex digits. The result is cut
 * at 4095 characters, never inside an escape.
 * Returns a static buffer that the next call overwrites: not reentrant. */
const char *path_encode(const char *text);

/* The file name of a track: base, "_", the encoded track name, ".track", cut
 * to 4095 characters (the cut may fall anywhere, even inside an escape).
 * Returns a static buffer that the next call overwrites: not reentrant. */
const char *sync_track_path(const char *base, const char *name);

/* ---- Editor link ------------------------------------------------------ */

/* Connects to the sync editor at host:port without stalling a frame: each
 * call advances one attempt as far as the socket allows and waits about a
 * millisecond at most, and the attempt carries on at the next call of this
 * or of sync_update, so a peer that accepts but never greets (a stopped
 * editor, another program) costs each frame no more than that. Either call
 * it every frame while sync_update returns -1, as the quick start does, or
 * call it once at start-up and sync_update every frame: a -1 because the
 * editor has not answered yet then becomes a link at a later frame's
 * sync_update, within the bound below.
 * - Closes any previous connection first.
 * - An attempt resolves the host when it starts (for IPv4 and IPv6, with the
 *   system's resolver: a numeric address or a name of the hosts file keeps
 *   that instant) and tries its addresses in the resolver's order; each has
 *   about 250 ms to accept and answer the greeting before the next is tried.
 *   When all have failed, the attempt is over and its sockets closed (an
 *   editor that took the greeting sees the demo leave); the next call of
 *   this function starts a new one, sync_update does not. A call with
 *   another host or port abandons the attempt under way.
 * - Once the greeting is answered, every track is emptied and requested from
 *   the editor, and the call returns 0.
 * Returns -1 while the attempt goes on and when it failed; the device is
 * then not connected and the tracks keep their keys. */
int sync_tcp_connect(struct sync_device *device, const char *host, unsigned short port);

/* sync_tcp_connect, given up to `milliseconds` to finish the attempt: it
 * waits on the socket meanwhile. Returns 0 once the link is up, -1 when every
 * address failed or the time ran out (an attempt still under way then goes
 * on at the next call). For start-up, before the first frame, where an editor
 * that runs should be found at once. */
int sync_tcp_connect_within(struct sync_device *device, const char *host, unsigned short port,
                            int milliseconds);

/* The same as sync_tcp_connect. */
int sync_connect(struct sync_device *device, const char *host, unsigned short port);

/* Handles the commands waiting from the editor (key changes, row moves,
 * pauses, saves), then reports `row` to the editor when the music plays and
 * the row changed. While not connected, it first takes the steps an attempt
 * of sync_tcp_connect's still under way allows, without waiting; when that
 * attempt passes the greeting, the tracks are emptied and requested as
 * sync_tcp_connect does, and the call goes on as a connected one.
 * `callbacks` may be null; `data` is passed unchanged to each callback.
 * set_row_fn and pause_fn run in the order their commands arrive;
 * is_playing_fn runs at most once, after them.
 * Never waits for the editor's bytes: it reads what has arrived, in blocks,
 * and a command cut short is finished at a later call (only the row report
 * may wait, about 250 ms at most, for room in a full send buffer). It stops
 * after about 2 ms of commands (a few thousand key changes; a save ordered
 * by the editor takes what the disk takes) and leaves the rest for the next
 * call, so an editor that floods the link cannot stall a frame. Returns 0
 * while connected, -1 when not connected at return (no attempt, or one still
 * under way or just failed) or when the link dropped:
 * on an error, the end of the stream, an unknown code (reported at
 * SYNC_LOG_ERROR as "unknown cmd: <hex>") or a command that cannot be
 * applied (a bad track index or interpolation, or no memory for the key;
 * reported at SYNC_LOG_ERROR as "[sync] dropped the editor link: <why>").
 * A closed editor never raises the broken-pipe signal. */
int sync_update(struct sync_device *device, int row, const struct sync_callbacks *callbacks, void *data);

#ifdef __cplusplus
}
#endif

#endif
