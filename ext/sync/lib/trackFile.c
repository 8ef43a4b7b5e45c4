/* The track files: their names, reading one into a new track, and saving a
 * track so that the old file stays whole until the new one is complete on
 * the disk. */
#define _POSIX_C_SOURCE 200809L

#include "trackFile.h"

#include "device.h"
#include "sync.h"
#include "sync_wire.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define KEY_RECORD_SIZE 9 /* row, value, interpolation byte; packed */

/* ---- File names -------------------------------------------------------- */

static int keeps_byte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

const char *path_encode(const char *text)
{
    static char out[SCRATCH_SIZE];
    static const char hex[] = "0123456789ABCDEF";
    size_t len = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        if (keeps_byte(*p)) {
            if (len > SCRATCH_SIZE - 2)
                break;
            out[len++] = (char)*p;
        } else {
            if (len > SCRATCH_SIZE - 4) /* an escape is never split */
                break;
            out[len++] = '-';
            out[len++] = hex[*p >> 4];
            out[len++] = hex[*p & 15];
        }
    }
    out[len] = '\0';
    return out;
}

/* Appends as much of text as keeps buf at SCRATCH_SIZE - 1 characters. */
static size_t append_cut(char *buf, size_t len, const char *text)
{
    while (*text && len < SCRATCH_SIZE - 1)
        buf[len++] = *text++;
    buf[len] = '\0';
    return len;
}

const char *sync_track_path(const char *base, const char *name)
{
    static char path[SCRATCH_SIZE];
    size_t len = append_cut(path, 0, base);
    len = append_cut(path, len, "_");
    len = append_cut(path, len, path_encode(name));
    append_cut(path, len, ".track");
    return path;
}

/* ---- Reading track files ----------------------------------------------- */

/* Decodes one record; false when it would break the track's order or names
 * an unknown interpolation. */
static int decode_key(const unsigned char rec[KEY_RECORD_SIZE], const struct sync_key *previous,
                      struct sync_key *key)
{
    if (rec[8] > SYNC_INTERP_RAMP)
        return 0;
    key->row = sync_wire_i32_from_u32(sync_wire_get_le32(rec));
    key->value = sync_wire_f32_from_bits(sync_wire_get_le32(rec + 4));
    key->interpolation = (enum sync_interpolation)rec[8];
    return !previous || key->row > previous->row;
}

/* The announced count is not trusted: the array grows with the records that
 * really arrive, so a huge count in a tiny file allocates nothing big. */
static int grow_keys(struct sync_key **keys, int *capacity, int announced)
{
    int doubled = *capacity > INT32_MAX / 2 ? INT32_MAX : *capacity * 2;
    int wanted = *capacity == 0 ? 64 : doubled;
    if (wanted > announced)
        wanted = announced;
    struct sync_key *grown = realloc(*keys, (size_t)wanted * sizeof *grown);
    if (!grown)
        return -1;
    *keys = grown;
    *capacity = wanted;
    return 0;
}

/* Reads records until `announced` are in or the first bad one. Returns the
 * number of good keys in *keys, or -1 when memory runs out. */
static int read_keys(const struct sync_device *device, FILE *f, int announced, struct sync_key **keys)
{
    int count = 0;
    int capacity = 0;
    unsigned char rec[KEY_RECORD_SIZE];
    while (count < announced) {
        if (device->file_ops.read_fn(rec, 1, sizeof rec, f) != sizeof rec)
            break;
        struct sync_key key;
        if (!decode_key(rec, count ? &(*keys)[count - 1] : NULL, &key))
            break;
        if (count == capacity && grow_keys(keys, &capacity, announced) < 0)
            return -1;
        (*keys)[count++] = key;
    }
    return count;
}

/* Gives back the capacity the reader did not use; if even that is refused,
 * the larger block is still a valid array. */
static struct sync_key *trim_keys(struct sync_key *keys, int count)
{
    if (count == 0) {
        free(keys);
        return NULL;
    }
    struct sync_key *trimmed = realloc(keys, (size_t)count * sizeof *trimmed);
    return trimmed ? trimmed : keys;
}

/* Why a file cannot be read, in words: errno's, or ours for a name that is
 * not a plain file. */
#define NOT_REGULAR_FILE (-1)

static const char *reason(int error)
{
    return error == NOT_REGULAR_FILE ? "not a regular file" : strerror(error);
}

/* A file that is there but cannot be read may hold an author's keys: the
 * track starts empty, and no save may replace the file with that emptiness. */
static void cannot_read(struct sync_device *device, struct sync_track *track, const char *path, int error)
{
    sync__report(device, SYNC_LOG_NOTICE, "[sync] cannot read %s: %s", path, reason(error));
    /* A name too long for the file system names no file to protect. */
    if (error != ENAMETOOLONG)
        track->file_state = SYNC_FILE_UNREADABLE;
}

/* A symbolic link, a folder, a pipe or a device in a track's place is never
 * read through: a link from a cloned folder could copy a private file into
 * the track and its .bak, and a pipe would hang the reader. Returns 0 for a
 * regular file or none at all. */
static int check_regular(const char *path)
{
    struct stat info;
    if (lstat(path, &info) != 0)
        return errno == ENOENT ? 0 : errno;
    return S_ISREG(info.st_mode) ? 0 : NOT_REGULAR_FILE;
}

/* The reason a failed open or read gives; EIO when the function left none
 * (the read functions can be replaced, and need not set errno). */
static int read_error(int saved)
{
    return saved ? saved : EIO;
}

/* Fills a new, empty track from its file. A missing file leaves it empty
 * without a word. A damaged file keeps the keys before the first bad record. */
int sync__read_track_file(struct sync_device *device, struct sync_track *track)
{
    const char *path = sync_track_path(device->base_name, track->name);
    int irregular = check_regular(path);
    if (irregular) {
        cannot_read(device, track, path, irregular);
        return -1;
    }
    errno = 0;
    FILE *f = device->file_ops.open_fn(path, "rb");
    if (!f) {
        if (errno != ENOENT)
            cannot_read(device, track, path, read_error(errno));
        return -1;
    }

    unsigned char head[4];
    errno = 0;
    size_t got = device->file_ops.read_fn(head, 1, sizeof head, f);
    if (got < sizeof head && ferror(f)) {
        int error = read_error(errno);
        device->file_ops.close_fn(f);
        cannot_read(device, track, path, error);
        return -1;
    }
    if (got == 0) { /* an empty file is an empty track */
        device->file_ops.close_fn(f);
        return 0;
    }
    if (got < sizeof head) {
        sync__report(device, SYNC_LOG_NOTICE,
                     "[sync] damaged track file %s: its key count is cut short, kept 0 keys", path);
        track->file_state = SYNC_FILE_DAMAGED;
        device->file_ops.close_fn(f);
        return 0;
    }

    int announced = sync_wire_i32_from_u32(sync_wire_get_le32(head));
    struct sync_key *keys = NULL;
    errno = 0;
    int count = announced > 0 ? read_keys(device, f, announced, &keys) : 0;
    int failed = ferror(f);
    int error = read_error(errno);
    device->file_ops.close_fn(f);
    if (count >= 0 && failed) {
        free(keys);
        cannot_read(device, track, path, error);
        return -1;
    }
    if (count < 0) {
        /* Out of memory: the file is intact but the track stays empty, so a
         * later save must not replace the file without a copy. */
        free(keys);
        track->file_state = SYNC_FILE_DAMAGED;
        sync__report(device, SYNC_LOG_NOTICE, "[sync] out of memory reading %s, the track stays empty", path);
        return -1;
    }

    track->keys = trim_keys(keys, count);
    track->key_count = count;
    if (count != announced) {
        sync__report(device, SYNC_LOG_NOTICE, "[sync] damaged track file %s: kept %d of %d keys", path, count,
                     announced);
        track->file_state = SYNC_FILE_DAMAGED;
    }
    return 0;
}

/* ---- Writing track files ----------------------------------------------- */

/* Tries this many temporary names in turn; one is taken only by a save of
 * this process that was cut short, or by something planted there. */
#define TEMP_ATTEMPTS 8

struct bytes {
    unsigned char *data;
    size_t size;
};

/* A track's whole file holding these keys, in memory so that it can be
 * compared with what is on the disk before anything is written. */
static int track_bytes(const struct sync_key *keys, int key_count, struct bytes *out)
{
    out->size = 4 + (size_t)key_count * KEY_RECORD_SIZE;
    out->data = malloc(out->size);
    if (!out->data)
        return -1;
    sync_wire_put_le32(out->data, (uint32_t)key_count);
    for (int i = 0; i < key_count; ++i) {
        const struct sync_key *k = &keys[i];
        unsigned char *rec = out->data + 4 + (size_t)i * KEY_RECORD_SIZE;
        sync_wire_put_le32(rec, (uint32_t)k->row);
        sync_wire_put_le32(rec + 4, sync_wire_f32_to_bits(k->value));
        rec[8] = (unsigned char)(k->interpolation & 0xff);
    }
    return 0;
}

/* The file a save is about to replace: its bytes and its permission bits. */
struct existing {
    struct bytes bytes;
    int exists;
    mode_t mode;
};

/* Reads the whole file at path, never through a symbolic link and never from
 * anything but a regular file. A file that does not exist gives 0 with
 * `exists` cleared; any other failure gives its error (an errno value, or
 * NOT_REGULAR_FILE). */
static int read_existing(const char *path, struct existing *out)
{
    out->bytes.data = NULL;
    out->bytes.size = 0;
    out->exists = 0;
    /* O_NONBLOCK: opening a pipe in the track's place must not wait for a writer. */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno == ELOOP ? NOT_REGULAR_FILE : errno;
    out->exists = 1;
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? NOT_REGULAR_FILE : 0;
    if (error) {
        close(fd);
        return error;
    }
    out->mode = info.st_mode & 0777;
    struct bytes *file = &out->bytes;
    size_t capacity = 0;
    for (;;) {
        if (file->size == capacity) {
            size_t wanted = capacity ? capacity * 2 : 4096;
            unsigned char *grown = wanted > capacity ? realloc(file->data, wanted) : NULL;
            if (!grown) {
                error = ENOMEM;
                break;
            }
            file->data = grown;
            capacity = wanted;
        }
        ssize_t got = read(fd, file->data + file->size, capacity - file->size);
        if (got > 0) {
            file->size += (size_t)got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            close(fd);
            return 0;
        }
        error = errno;
        break;
    }
    close(fd);
    free(file->data);
    file->data = NULL;
    return error;
}

/* Only a file that is empty or says "no keys" can be replaced without a copy. */
static int holds_keys(const struct bytes *file)
{
    static const unsigned char no_keys[4] = { 0, 0, 0, 0 };
    return !(file->size == 0 || (file->size == 4 && memcmp(file->data, no_keys, 4) == 0));
}

/* Creates a new file in the folder of `path`, exclusively: never through a
 * name that exists, a symbolic link included, so nothing planted there can
 * redirect the write. The name is "kelvane-<tag>-<pid>-<n>.tmp", <tag> the
 * 64-bit FNV-1a hash of the file name of `path` in 16 hex digits: the one
 * scheme every Kelvane program's saves use (src/replaceFile.h), so a
 * program tells the temporaries of a track file from others and those a
 * killed process left from those still being written. It does not grow with
 * the track's name, so it fits wherever the track's own name does. */
static int create_temp(const char *path, char *temp, size_t size, mode_t mode)
{
    const char *slash = strrchr(path, '/');
    int folder = slash ? (int)(slash - path + 1) : 0;
    uint64_t tag = 14695981039346656037ull;
    for (const char *c = path + folder; *c; ++c)
        tag = (tag ^ (unsigned char)*c) * 1099511628211ull;
    for (int n = 0; n < TEMP_ATTEMPTS; ++n) {
        if (snprintf(temp, size, "%.*skelvane-%016llx-%ld-%d.tmp", folder, path, (unsigned long long)tag,
                     (long)getpid(), n) >= (int)size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

static int write_all(int fd, const struct bytes *bytes)
{
    size_t done = 0;
    while (done < bytes->size) {
        ssize_t wrote = write(fd, bytes->data + done, bytes->size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return -1;
        done += (size_t)wrote;
    }
    return 0;
}

/* A new file beside `path` holding `bytes`, all of them on the disk; its name
 * is left in `temp`. It takes the permission bits `mode` of the file it will
 * replace, before any byte is in it, so a private file's keys are never
 * readable by others on the way; without a file to replace (`mode` null) it
 * gets the usual 0666 less the umask. Nothing is left behind on failure. */
static int write_temp(const char *path, const struct bytes *bytes, const mode_t *mode, char *temp,
                      size_t size)
{
    int fd = create_temp(path, temp, size, mode ? 0600 : 0666);
    if (fd < 0)
        return -1;
    int status = (!mode || fchmod(fd, *mode) == 0) && write_all(fd, bytes) == 0 && fsync(fd) == 0 ? 0 : -1;
    int saved = errno;
    if (close(fd) != 0 && status == 0) {
        status = -1;
        saved = errno;
    }
    if (status != 0) {
        unlink(temp);
        errno = saved;
    }
    return status;
}

/* Renames the complete temporary file over `path`, or removes it. */
static int put_in_place(const char *temp, const char *path)
{
    if (rename(temp, path) == 0)
        return 0;
    int saved = errno;
    unlink(temp);
    errno = saved;
    return -1;
}

/* Makes "<path>.bak" hold `old` with its mode, all or nothing. */
static int keep_copy(const char *path, const struct existing *old)
{
    char bak[SCRATCH_SIZE + 8];
    char temp[SCRATCH_SIZE + 64];
    if (snprintf(bak, sizeof bak, "%s.bak", path) >= (int)sizeof bak) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (write_temp(bak, &old->bytes, &old->mode, temp, sizeof temp) != 0)
        return -1;
    return put_in_place(temp, bak);
}

/* The order makes every moment safe to be killed in: the new bytes are
 * complete on the disk before the copy of the old file is made, and that copy
 * is in place before the old file is replaced. */
static int write_track_file(struct sync_device *device, struct sync_track *track, const char *path,
                            const struct bytes *new_bytes, const struct existing *old)
{
    int damaged = track->file_state == SYNC_FILE_DAMAGED;
    int copy =
        old->exists && (damaged || (track->file_state != SYNC_FILE_DAMAGED_KEPT && holds_keys(&old->bytes)));
    char temp[SCRATCH_SIZE + 64];
    if (write_temp(path, new_bytes, old->exists ? &old->mode : NULL, temp, sizeof temp) != 0) {
        sync__report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, strerror(errno));
        return -1;
    }
    if (copy && keep_copy(path, old) != 0) {
        int saved = errno;
        unlink(temp);
        sync__report(device, SYNC_LOG_NOTICE,
                     "[sync] failed to keep a copy of %s%s, so it stays as it is: %s",
                     damaged ? "damaged " : "", path, strerror(saved));
        return -1;
    }
    if (put_in_place(temp, path) != 0) {
        sync__report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, strerror(errno));
        return -1;
    }
    if (damaged)
        track->file_state = SYNC_FILE_DAMAGED_KEPT;
    return 0;
}

static int save_track(struct sync_device *device, struct sync_track *track, const struct sync_key *keys,
                      int key_count, const char *path)
{
    if (track->file_state == SYNC_FILE_UNREADABLE) {
        sync__report(device, SYNC_LOG_NOTICE,
                     "[sync] not saving %s: it could not be read, so it stays as it is", path);
        return -1;
    }
    struct bytes new_bytes;
    struct existing old;
    if (track_bytes(keys, key_count, &new_bytes) != 0) {
        sync__report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, strerror(ENOMEM));
        return -1;
    }
    int error = read_existing(path, &old);
    if (error) {
        /* Without the old bytes there is neither a comparison nor a copy. */
        sync__report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, reason(error));
        free(new_bytes.data);
        return -1;
    }
    int status = 0;
    /* The same bytes again: nothing to write, and the .bak keeps the older generation. */
    if (!old.exists || old.bytes.size != new_bytes.size ||
        memcmp(old.bytes.data, new_bytes.data, new_bytes.size) != 0)
        status = write_track_file(device, track, path, &new_bytes, &old);
    free(new_bytes.data);
    free(old.bytes.data);
    return status;
}

int sync_save_tracks(struct sync_device *device)
{
    /* One track that cannot be saved must not cost the others theirs. */
    int status = 0;
    for (size_t i = 0; i < device->track_count; ++i) {
        struct sync_track *track = device->tracks[i];
        if (save_track(device, track, track->keys, track->key_count,
                       sync_track_path(device->base_name, track->name)) != 0)
            status = -1;
    }
    return status;
}

int sync_save_track(struct sync_device *device, struct sync_track *track, const struct sync_key *keys,
                    int key_count)
{
    return save_track(device, track, keys, key_count, sync_track_path(device->base_name, track->name));
}
