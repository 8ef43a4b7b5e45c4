/* The device: owns the tracks and says where the library's lines go; on
 * each frame's sync_update it applies the editor's commands to the tracks.
 * The track files are trackFile.c's, the socket and its bytes editorLink.c's. */
#define _POSIX_C_SOURCE 200809L

#include "device.h"

#include "editorLink.h"
#include "sync.h"
#include "sync_wire.h"
#include "trackFile.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* How long sync_tcp_connect may wait for an attempt to advance: a loopback
 * editor answers well within it, and a frame hardly notices it. */
#define CONNECT_STEP_MS 1

/* How long one sync_update may spend on commands before it leaves the rest
 * for the next frame: small against a 16 ms frame, large enough for
 * thousands of key changes. */
#define UPDATE_BUDGET_NS 2000000LL

/* ---- Reporting --------------------------------------------------------- */

static void print_line(void *data, enum sync_log_level level, const char *line)
{
    (void)data;
    FILE *out = level == SYNC_LOG_ERROR ? stderr : stdout;
    fputs(line, out);
    fputc('\n', out);
    fflush(out);
}

void sync_set_log(struct sync_device *device, sync_log_fn fn, void *data)
{
    device->log_fn = fn ? fn : print_line;
    device->log_data = fn ? data : NULL;
}

/* Every line the library has to say goes through here, so the application
 * decides where it lands (the editor's terminal belongs to its screen). */
void sync__report(const struct sync_device *device, enum sync_log_level level, const char *format, ...)
{
    char line[SCRATCH_SIZE + 256]; /* a path and some words; longer lines are cut */
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    device->log_fn(device->log_data, level, line);
}

/* ---- The editor's commands and the frame ------------------------------- */

/* An editor that sends a command the demo cannot apply is out of step with
 * it; the link is dropped, and the line says why, so a demo that keeps
 * reconnecting is not a mystery. */
static int refuse_command(const struct sync_device *device, const char *what, uint32_t index)
{
    sync__report(device, SYNC_LOG_ERROR,
                 "[sync] dropped the editor link: %s for track index %u, and the demo has %zu tracks", what,
                 (unsigned)index, device->track_count);
    return -1;
}

static int apply_set_key(struct sync_device *device, const unsigned char *command)
{
    uint32_t index;
    unsigned char interpolation;
    struct sync_key key;
    sync_unpack_set_key(command, &index, &key.row, &key.value, &interpolation);
    if (interpolation > SYNC_MAX_INTERPOLATION) {
        sync__report(device, SYNC_LOG_ERROR, "[sync] dropped the editor link: a key with interpolation %u",
                     interpolation);
        return -1;
    }
    key.interpolation = (enum sync_interpolation)interpolation;
    if (index >= device->track_count)
        return refuse_command(device, "a key", index);
    if (sync_set_key(device->tracks[index], &key) != 0) {
        sync__report(device, SYNC_LOG_ERROR, "[sync] dropped the editor link: out of memory for a key");
        return -1;
    }
    return 0;
}

static int apply_delete_key(struct sync_device *device, const unsigned char *command)
{
    uint32_t index;
    int32_t row;
    sync_unpack_delete_key(command, &index, &row);
    if (index >= device->track_count)
        return refuse_command(device, "a key deletion", index);
    /* An editor out of step may name a row without a key: nothing to do, and
     * no reason to lose the link over it. */
    struct sync_track *track = device->tracks[index];
    if (sync_find_key(track, row) < 0)
        return 0;
    return sync_del_key(track, row);
}

/* Acts on one whole command from the link. Returns -1 when the link must be
 * dropped, after saying why. */
static int apply_command(struct sync_device *device, const unsigned char *command,
                         const struct sync_callbacks *callbacks, void *data)
{
    switch (command[0]) {
        case SYNC_CMD_SET_KEY:
            return apply_set_key(device, command);
        case SYNC_CMD_DELETE_KEY:
            return apply_delete_key(device, command);
        case SYNC_CMD_SET_ROW:
            if (callbacks && callbacks->set_row_fn)
                callbacks->set_row_fn(data, sync_unpack_set_row(command));
            return 0;
        case SYNC_CMD_PAUSE:
            if (callbacks && callbacks->pause_fn)
                callbacks->pause_fn(data, sync_unpack_pause(command));
            return 0;
        default: /* SYNC_CMD_SAVE_TRACKS, the one code left; each failed track has said so */
            sync_save_tracks(device);
            return 0;
    }
}

/* Advances the attempt under way until the deadline at most, and once it
 * passed the greeting fills the tracks from the editor. Returns 0 once
 * connected, -1 while the attempt goes on and once it failed (then it is
 * over, its socket closed, so the editor sees the demo leave). */
static int carry_on_attempt(struct sync_device *device, long long deadline)
{
    if (sync__link_advance(device, deadline) != 0)
        return -1;
    /* The editor is now the source of every key: start from nothing and let
     * its set-key answers fill the tracks. */
    for (size_t i = 0; i < device->track_count; ++i) {
        free(device->tracks[i]->keys);
        device->tracks[i]->keys = NULL;
        device->tracks[i]->key_count = 0;
    }
    for (size_t i = 0; i < device->track_count; ++i)
        if (sync__link_request_track(device, device->tracks[i]))
            return -1;
    return 0;
}

int sync_tcp_connect_within(struct sync_device *device, const char *host, unsigned short port,
                            int milliseconds)
{
    long long deadline = monotonic_ns() + (long long)(milliseconds > 0 ? milliseconds : 0) * 1000000;
    if (sync__link_open(device, host, port) != 0)
        return -1;
    return carry_on_attempt(device, deadline);
}

int sync_tcp_connect(struct sync_device *device, const char *host, unsigned short port)
{
    return sync_tcp_connect_within(device, host, port, CONNECT_STEP_MS);
}

int sync_connect(struct sync_device *device, const char *host, unsigned short port)
{
    return sync_tcp_connect(device, host, port);
}

int sync_update(struct sync_device *device, int row, const struct sync_callbacks *callbacks, void *data)
{
    /* A demo that called sync_tcp_connect once, as it would with a blocking
     * connect, is connected by its frames: each takes the steps the attempt's
     * socket allows, waiting for none. */
    if (device->socket_fd == -1 && carry_on_attempt(device, monotonic_ns()) != 0)
        return -1;
    long long deadline = monotonic_ns() + UPDATE_BUDGET_NS;
    for (;;) {
        const unsigned char *command;
        int got = sync__link_next_command(device, &command);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (apply_command(device, command, callbacks, data) != 0) {
            sync__link_drop(device);
            return -1;
        }
        /* The rest waits in the buffer or the socket for the next frame. */
        if (monotonic_ns() >= deadline)
            break;
    }
    if (callbacks && callbacks->is_playing_fn && callbacks->is_playing_fn(data) &&
        row != device->last_sent_row) {
        if (sync__link_send_row(device, row) != 0)
            return -1;
        device->last_sent_row = row;
    }
    return 0;
}

/* ---- Device and tracks ------------------------------------------------- */

struct sync_device *sync_create_device(const char *base)
{
    struct sync_device *device = malloc(sizeof *device);
    if (!device)
        return NULL;
    const char *encoded = path_encode(base);
    device->base_name = malloc(strlen(encoded) + 1);
    if (!device->base_name) {
        free(device);
        return NULL;
    }
    strcpy(device->base_name, encoded);
    device->tracks = NULL;
    device->track_count = 0;
    device->last_sent_row = -1;
    device->socket_fd = -1;
    device->attempt = (struct sync_connection_attempt){ .socket = -1 };
    device->file_ops.open_fn = fopen;
    device->file_ops.read_fn = fread;
    device->file_ops.close_fn = fclose;
    sync_set_log(device, NULL, NULL);
    device->input_start = device->input_end = 0;
    return device;
}

void sync_destroy_device(struct sync_device *device)
{
    sync__link_close(device);
    for (size_t i = 0; i < device->track_count; ++i) {
        free(device->tracks[i]->name);
        free(device->tracks[i]->keys);
        free(device->tracks[i]);
    }
    free(device->tracks);
    free(device->base_name);
    free(device);
}

int sync_find_track(const struct sync_device *device, const char *name)
{
    for (size_t i = 0; i < device->track_count; ++i)
        if (strcmp(device->tracks[i]->name, name) == 0)
            return (int)i;
    return -1;
}

static int create_track(struct sync_device *device, const char *name)
{
    size_t len = strlen(name);
    if (len > UINT32_MAX || device->track_count >= INT32_MAX) /* the protocol's limits */
        return -1;
    struct sync_track *track = malloc(sizeof *track);
    char *copy = malloc(len + 1);
    struct sync_track **tracks = realloc(device->tracks, (device->track_count + 1) * sizeof *tracks);
    if (tracks)
        device->tracks = tracks;
    if (!track || !copy || !tracks) {
        free(track);
        free(copy);
        return -1;
    }
    memcpy(copy, name, len + 1);
    track->name = copy;
    track->keys = NULL;
    track->key_count = 0;
    track->file_state = SYNC_FILE_INTACT;
    track->read_hint = 0;
    device->tracks[device->track_count] = track;
    return (int)device->track_count++;
}

const struct sync_track *sync_get_track(struct sync_device *device, const char *name)
{
    int i = sync_find_track(device, name);
    if (i >= 0)
        return device->tracks[i];

    i = create_track(device, name);
    if (i < 0)
        return NULL;
    struct sync_track *track = device->tracks[i];
    if (device->socket_fd == -1)
        sync__read_track_file(device, track);
    else
        sync__link_request_track(device, track);
    return track;
}

size_t sync_track_count(const struct sync_device *device)
{
    return device->track_count;
}

struct sync_track *sync_track_at(struct sync_device *device, size_t index)
{
    return index < device->track_count ? device->tracks[index] : NULL;
}
