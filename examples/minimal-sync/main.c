/*
 * minimal-sync: the shortest correct use of the Kelvane sync library.
 *
 * A demo asks the library for its tracks by name once, then reads them at the
 * music's row every frame. Without an editor the tracks come from .track files
 * in the working folder; while kelvane-edit runs, the editor sends them, edits
 * them live and may seek, pause and resume the music. Here a pretend clock
 * stands in for the music.
 *
 *     minimal-sync          plays 10 seconds, printing the track "fade"
 *                           four times a second
 *     minimal-sync ROW...   prints the value of "fade" at each row, then exits
 *
 * Build with `make` (pkg-config) or with CMake (see CMakeLists.txt). The
 * sync_fade.track beside this file holds two keys: 1.0 at row 0, sliding
 * linearly to 0.5 at row 16, where it stays.
 */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "sync.h"
#include "sync_protocol.h"

#define FRAMES_PER_SECOND 60
#define ROWS_PER_SECOND 20.0 /* 150 beats per minute, 8 rows per beat */
#define EDITOR_HOST "localhost"
#define EDITOR_PORT SYNC_DEFAULT_PORT

/* The pretend music. The editor drives it through the three callbacks
 * below, which sync_update calls. */
struct music {
    double row;
    int playing;
};

static void pause_music(void *data, int pause)
{
    ((struct music *)data)->playing = !pause;
}

static void seek_music(void *data, int row)
{
    ((struct music *)data)->row = row;
}

static int music_is_playing(void *data)
{
    return ((struct music *)data)->playing;
}

static int print_rows(const struct sync_track *fade, int count, char **rows)
{
    for (int i = 0; i < count; ++i) {
        char *end;
        double row = strtod(rows[i], &end);
        if (end == rows[i] || *end != '\0') {
            fprintf(stderr, "minimal-sync: not a row: %s\n", rows[i]);
            return 2;
        }
        printf("row %g: fade %g\n", row, sync_get_val(fade, row));
    }
    return 0;
}

static void play(struct sync_device *device, const struct sync_track *fade)
{
    struct music music = { 0.0, 1 };
    const struct sync_callbacks callbacks = { pause_music, seek_music, music_is_playing };
    const struct timespec frame_time = { 0, 1000000000L / FRAMES_PER_SECOND };

    /* On success the editor replaces every track with its own keys. A quarter
     * of a second is plenty for an editor that runs to answer. */
    if (sync_tcp_connect_within(device, EDITOR_HOST, EDITOR_PORT, 250) == 0)
        printf("connected to the editor\n");
    else
        printf("no editor on port %d: playing the track files\n", EDITOR_PORT);

    for (int frame = 0; frame < 10 * FRAMES_PER_SECOND; ++frame) {
        /* Apply what the editor sent and tell it the row. -1: no editor (it
         * went away or was never there), so go on connecting; a call never
         * waits more than about a millisecond, so once a frame is fine. */
        if (sync_update(device, (int)floor(music.row), &callbacks, &music) != 0)
            sync_tcp_connect(device, EDITOR_HOST, EDITOR_PORT);

        /* Read at the fractional row: values move smoothly between rows. */
        if (frame % (FRAMES_PER_SECOND / 4) == 0)
            printf("row %6.2f: fade %g\n", music.row, sync_get_val(fade, music.row));

        nanosleep(&frame_time, NULL);
        if (music.playing)
            music.row += ROWS_PER_SECOND / FRAMES_PER_SECOND;
    }
}

int main(int argc, char **argv)
{
    /* Track files are named "sync_<track>.track", in the working folder. */
    struct sync_device *device = sync_create_device("sync");
    if (!device) {
        fprintf(stderr, "minimal-sync: out of memory\n");
        return 1;
    }
    /* No editor is connected yet, so this reads sync_fade.track. A missing
     * file gives an empty track, which reads as 0 everywhere. The device owns
     * the track; the pointer stays valid until sync_destroy_device. */
    const struct sync_track *fade = sync_get_track(device, "fade");
    if (!fade) {
        fprintf(stderr, "minimal-sync: out of memory\n");
        sync_destroy_device(device);
        return 1;
    }

    int status = 0;
    if (argc > 1) {
        status = print_rows(fade, argc - 1, argv + 1);
    } else {
        play(device, fade);
        /* Keep what was edited meanwhile: the files are the demo's memory. */
        if (sync_save_tracks(device) != 0)
            status = 1;
    }
    sync_destroy_device(device);
    return status;
}
