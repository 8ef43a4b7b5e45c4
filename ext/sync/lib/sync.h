/*
 * The sync client: keyframe tracks indexed by musical rows, their .track
 * files, and the TCP link to a sync editor.
 *
 * QUICK START
 *
 *     #include "sync.h"
 *
 *     // at start-up: tracks are read from sync_<name>.track in the working folder
 *     sync_device *device = sync_create_device("sync");
 *     const sync_track *fade = sync_get_track(device, "fade");
 *     sync_tcp_connect(device, "localhost", 1338);   // -1 while no editor runs: fine
 *
 *     // every frame: the row comes from your music's clock
 *     double row = seconds_played * rows_per_second;
 *     if (sync_update(device, (int)floor(row), &callbacks, player) != 0)
 *         sync_tcp_connect(device, "localhost", 1338);   // try again next frame
 *     float alpha = (float)sync_get_val(fade, row);
 *
 *     // at exit
 *     sync_save_tracks(device);
 *     sync_destroy_device(device);
 *
 * `callbacks` is a struct sync_callbacks (below) through which the editor
 * pauses, resumes and seeks your music; pass null to ignore the editor's
 * transport. Without an editor the tracks keep what their files hold.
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
    SYNC_INTERP_STEP = 0,   /* hold this key's value until the next key */
    SYNC_INTERP_LINEAR = 1, /* straight line */
    SYNC_INTERP_SMOOTH = 2, /* smoothstep: slow at both ends */
    SYNC_INTERP_RAMP = 3    /* t squared: starts slow, speeds up */
};

/* One key: a value standing at an integer row. */
struct sync_key {
    int row;
    float value;
    enum sync_interpolation interpolation;
};

/* One named track.
 *
 * The track owns `name` and `keys`. The keys are in strictly ascending row
 * order. `keys` holds exactly `key_count` entries (no spare capacity, except
 * after the one failure described at sync_del_key) and is null when the track
 * has no key. Every interpolation is one of the four kinds above.
 *
 * `backup_pending` is managed by the device: it is nonzero while the track's
 * file was damaged or could not be read in full, so that the next save keeps
 * a copy of that file (its name with ".bak" appended) before replacing it. */
struct sync_track {
    char *name;
    struct sync_key *keys;
    int key_count;
    int backup_pending;
};

/* The functions through which track files are read (writing uses the C
 * library directly). Set to fopen, fread and fclose at creation. */
struct sync_file_ops {
    FILE *(*open_fn)(const char *path, const char *mode);
    size_t (*read_fn)(void *destination, size_t size, size_t count, FILE *stream);
    int (*close_fn)(FILE *stream);
};

/* The root object: owns every track, names their files and holds the editor
 * connection.
 *
 * `base_name` is the base given at creation, already passed through
 * path_encode. `tracks` holds the tracks in creation order; a track's position
 * is its index in the editor protocol. The array of pointers may move when it
 * grows, the track records never move. `last_sent_row` is the last row
 * reported to the editor (-1 at creation). `socket_fd` is the editor
 * connection, -1 while not connected. */
struct sync_device {
    char *base_name;
    struct sync_track **tracks;
    size_t track_count;
    int last_sent_row;
    int socket_fd;
    struct sync_file_ops file_ops;
};

/* The transport functions the editor drives. Any of them may be null, and a
 * null one is skipped. `data` is the pointer given to sync_update. */
struct sync_callbacks {
    void (*pause_fn)(void *data, int flag); /* pause when flag is nonzero, resume on 0 */
    void (*set_row_fn)(void *data, int row);
    int (*is_playing_fn)(void *data);
};

typedef enum sync_interpolation sync_interpolation;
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
 * interpolation). Returns -1 when the key array cannot grow; the track is
 * then unchanged. The array is reallocated to the exact size on every
 * insertion, because keys change at editing pace. */
int sync_set_key(struct sync_track *track, const struct sync_key *key);

/* Removes the key at `row`. Returns -1 and leaves the track unchanged when no
 * key stands at `row`. Returns -1 too when the smaller array cannot be
 * obtained: the key is removed all the same and the track stays valid, with
 * one unused entry at the end of its array. Deleting the last key frees the
 * array and leaves `keys` null. */
int sync_del_key(struct sync_track *track, int row);

/* The track's value at a fractional row: held, interpolated or eased between
 * the keys around it. An empty track gives 0.0; before the first key, the
 * first key's value; at or after the last key, the last key's value. The
 * floor of `row` must lie within the range of int. Allocates nothing. */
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

/* Returns the track with that name (compared byte for byte), creating it when
 * needed. A new track is read from its .track file while no editor is
 * connected, and requested from the editor while one is; a missing file
 * leaves it empty. A damaged file keeps the valid keys before the first bad
 * record and prints one "[sync]" line on standard output; so does a file
 * that memory runs out reading, which leaves the track empty. The pointer is
 * read-only for the caller, owned by the device, and stays valid until
 * sync_destroy_device. Returns null only when a new track cannot be created. */
const struct sync_track *sync_get_track(struct sync_device *device, const char *name);

/* Writes every track to its file, in creation order. Each file is written to
 * "<file>.<process id>.tmp" beside it and renamed over the old one only when every byte
 * reached the disk, so a failed save leaves the old file whole. A track read
 * from a damaged file first gets a copy of that file as "<file>.bak".
 * Returns 0 when all were written. At the first failure it prints one "[sync]"
 * line on standard output and returns -1; the tracks after it are not
 * written. */
int sync_save_tracks(struct sync_device *device);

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

/* Connects to the sync editor at host:port, empties every track and requests
 * each one from the editor. Closes any previous connection first. The host is
 * resolved for IPv4 and IPv6 and its addresses are tried in the resolver's
 * order; each one has about 250 ms to accept and about 250 ms to answer the
 * greeting, so a stalled peer costs a frame or two, never a hang. Returns 0
 * when the link is up; -1 otherwise, and the device is then not connected.
 * When no address answers, the tracks keep their keys. */
int sync_tcp_connect(struct sync_device *device, const char *host, unsigned short port);

/* The same as sync_tcp_connect. */
int sync_connect(struct sync_device *device, const char *host, unsigned short port);

/* Handles every command waiting from the editor (key changes, row moves,
 * pauses, saves), then reports `row` to the editor when the music plays and
 * the row changed. `callbacks` may be null; `data` is passed unchanged to
 * each callback. set_row_fn and pause_fn run in the order their commands
 * arrive; is_playing_fn runs at most once, after them.
 * Never waits while nothing is waiting to be read; once a command's code has
 * arrived, the rest of it must follow within about 250 ms. Returns 0 while
 * connected, -1 when not connected on entry or when the link dropped: on an
 * error, the end of the stream, a stalled or malformed command, or an unknown
 * code (which prints "unknown cmd: <hex>" on standard error). A closed editor
 * never raises the broken-pipe signal. */
int sync_update(struct sync_device *device, int row, const struct sync_callbacks *callbacks,
                void *data);

#ifdef __cplusplus
}
#endif

#endif
