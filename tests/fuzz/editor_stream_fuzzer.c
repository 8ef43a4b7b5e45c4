/* Feeds arbitrary bytes, as an editor would send them, to a connected device
 * through a socket pair, and lets sync_update take them in until the stream
 * ends. Whatever arrives, the tracks must stay sound and the link must end
 * cleanly at the end of the stream. Save commands write into the working
 * directory, so each input runs in a private one (removed at exit) while the
 * fuzzer's own relative paths keep their meaning between inputs. */
#define _POSIX_C_SOURCE 200809L

#include "sync.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char *const TRACK_NAMES[] = { "a", "", "c d" };
#define TRACK_COUNT (sizeof TRACK_NAMES / sizeof TRACK_NAMES[0])

/* In memory: a save flushes every file to the disk, which would otherwise
 * slow the fuzzer several times over. */
static char directory[] = "/dev/shm/kelvane-editor-fuzz-XXXXXX";
static int private_dir = -1;
static int fuzzer_dir = -1;

static void remove_directory(void)
{
    for (size_t i = 0; i < TRACK_COUNT; ++i) {
        char bak[4200];
        snprintf(bak, sizeof bak, "%s.bak", sync_track_path("fuzz", TRACK_NAMES[i]));
        unlinkat(private_dir, bak, 0);
        unlinkat(private_dir, sync_track_path("fuzz", TRACK_NAMES[i]), 0);
    }
    rmdir(directory);
}

int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    if (!mkdtemp(directory) || (private_dir = open(directory, O_RDONLY | O_DIRECTORY)) < 0 ||
        (fuzzer_dir = open(".", O_RDONLY | O_DIRECTORY)) < 0) {
        perror("editor fuzzer: private directory");
        abort();
    }
    atexit(remove_directory);
    return 0;
}

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "broken device: %s\n", what);
        abort();
    }
}

static void check_track(const struct sync_track *t)
{
    check(t->key_count >= 0, "negative key count");
    check(t->key_count == 0 || t->keys != NULL, "keys missing");
    for (int i = 0; i < t->key_count; ++i) {
        check((unsigned)t->keys[i].interpolation <= SYNC_INTERP_RAMP, "unknown interpolation");
        check(i == 0 || t->keys[i].row > t->keys[i - 1].row, "rows out of order");
    }
}

static void on_pause(void *data, int flag)
{
    (void)data;
    check(flag >= 0 && flag <= 255, "pause flag is not one byte");
}

static void on_set_row(void *data, int row)
{
    (void)data;
    (void)row;
}

static int always_playing(void *data)
{
    (void)data;
    return 1;
}

static const struct sync_callbacks CALLBACKS = { on_pause, on_set_row, always_playing };

/* The client's requests and row reports are read and thrown away, so its
 * sends never meet a full buffer. */
static void drain(int editor)
{
    char sink[4096];
    while (read(editor, sink, sizeof sink) > 0)
        ;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(fchdir(private_dir) == 0, "cannot enter the private directory");
    int pair[2];
    check(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "no socket pair");
    int editor = pair[1];
    fcntl(editor, F_SETFL, O_NONBLOCK);

    /* Connected before the tracks exist, so each one is requested from the
     * editor instead of read from a file. */
    struct sync_device *device = sync_create_device("fuzz");
    check(device != NULL, "no device");
    device->socket_fd = pair[0];
    for (size_t i = 0; i < TRACK_COUNT; ++i)
        check(sync_get_track(device, TRACK_NAMES[i]) != NULL, "no track");

    /* The editor's end is shut for writing once everything is written, so a
     * command cut short meets the end of the stream. Every update takes in
     * at least one waiting byte or that end, so the loop stops. */
    size_t written = 0;
    int shut = 0;
    for (int row = 0; device->socket_fd != -1; ++row) {
        if (written < size) {
            ssize_t n = write(editor, data + written, size - written);
            if (n > 0)
                written += (size_t)n;
        }
        if (written == size && !shut)
            shut = shutdown(editor, SHUT_WR) == 0;
        check(shut || written < size, "cannot end the stream");
        int result = sync_update(device, row, &CALLBACKS, NULL);
        check((result == 0) == (device->socket_fd != -1), "result and link state disagree");
        drain(editor);
    }

    check(sync_track_count(device) == TRACK_COUNT, "tracks appeared or vanished");
    for (size_t i = 0; i < sync_track_count(device); ++i)
        check_track(sync_track_at(device, i));
    sync_destroy_device(device);
    close(editor);
    check(fchdir(fuzzer_dir) == 0, "cannot leave the private directory");
    return 0;
}
