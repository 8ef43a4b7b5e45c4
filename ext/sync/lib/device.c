/* The device: owns the tracks, names and reads their .track files, saves
 * them, and holds the editor connection. */
#define _POSIX_C_SOURCE 200809L

#include "sync.h"
#include "sync_wire.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define SCRATCH_SIZE 4096
#define KEY_RECORD_SIZE 9 /* row, value, interpolation byte; packed */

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
static void report(const struct sync_device *device, enum sync_log_level level, const char *format, ...)
{
    char line[SCRATCH_SIZE + 256]; /* a path and some words; longer lines are cut */
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    device->log_fn(device->log_data, level, line);
}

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

static uint32_t read_le32(const unsigned char *b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static int32_t to_int32(uint32_t u)
{
    return u <= INT32_MAX ? (int32_t)u : -(int32_t)(UINT32_MAX - u) - 1;
}

static float float_from_bits(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

/* Decodes one record; false when it would break the track's order or names
 * an unknown interpolation. */
static int decode_key(const unsigned char rec[KEY_RECORD_SIZE], const struct sync_key *previous,
                      struct sync_key *key)
{
    if (rec[8] > SYNC_INTERP_RAMP)
        return 0;
    key->row = to_int32(read_le32(rec));
    key->value = float_from_bits(read_le32(rec + 4));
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
    report(device, SYNC_LOG_NOTICE, "[sync] cannot read %s: %s", path, reason(error));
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
static int read_track_data(struct sync_device *device, struct sync_track *track)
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
        report(device, SYNC_LOG_NOTICE,
               "[sync] damaged track file %s: its key count is cut short, kept 0 keys", path);
        track->file_state = SYNC_FILE_DAMAGED;
        device->file_ops.close_fn(f);
        return 0;
    }

    int announced = to_int32(read_le32(head));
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
        report(device, SYNC_LOG_NOTICE, "[sync] out of memory reading %s, the track stays empty", path);
        return -1;
    }

    track->keys = trim_keys(keys, count);
    track->key_count = count;
    if (count != announced) {
        report(device, SYNC_LOG_NOTICE, "[sync] damaged track file %s: kept %d of %d keys", path, count,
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

static void write_le32(unsigned char *b, uint32_t u)
{
    b[0] = (unsigned char)u;
    b[1] = (unsigned char)(u >> 8);
    b[2] = (unsigned char)(u >> 16);
    b[3] = (unsigned char)(u >> 24);
}

static uint32_t float_bits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

/* A track's whole file holding these keys, in memory so that it can be
 * compared with what is on the disk before anything is written. */
static int track_bytes(const struct sync_key *keys, int key_count, struct bytes *out)
{
    out->size = 4 + (size_t)key_count * KEY_RECORD_SIZE;
    out->data = malloc(out->size);
    if (!out->data)
        return -1;
    write_le32(out->data, (uint32_t)key_count);
    for (int i = 0; i < key_count; ++i) {
        const struct sync_key *k = &keys[i];
        unsigned char *rec = out->data + 4 + (size_t)i * KEY_RECORD_SIZE;
        write_le32(rec, (uint32_t)k->row);
        write_le32(rec + 4, float_bits(k->value));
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
        report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, strerror(errno));
        return -1;
    }
    if (copy && keep_copy(path, old) != 0) {
        int saved = errno;
        unlink(temp);
        report(device, SYNC_LOG_NOTICE, "[sync] failed to keep a copy of %s%s, so it stays as it is: %s",
               damaged ? "damaged " : "", path, strerror(saved));
        return -1;
    }
    if (put_in_place(temp, path) != 0) {
        report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, strerror(errno));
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
        report(device, SYNC_LOG_NOTICE, "[sync] not saving %s: it could not be read, so it stays as it is",
               path);
        return -1;
    }
    struct bytes new_bytes;
    struct existing old;
    if (track_bytes(keys, key_count, &new_bytes) != 0) {
        report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, strerror(ENOMEM));
        return -1;
    }
    int error = read_existing(path, &old);
    if (error) {
        /* Without the old bytes there is neither a comparison nor a copy. */
        report(device, SYNC_LOG_NOTICE, "[sync] failed to save %s: %s", path, reason(error));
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

/* ---- Editor link ------------------------------------------------------ */

/* How long a peer may keep the runner's only thread waiting for room in the
 * send buffer. A peer that stalls longer loses the link instead of freezing
 * the demo. */
#define SEND_TIMEOUT_NS 250000000LL

/* How long one address may take to accept and to answer the greeting before
 * the attempt moves on to the next one (or starts over). The attempt waits
 * on no frame for this: each call only advances it. */
#define ADDRESS_TIMEOUT_NS 250000000LL

/* How long sync_tcp_connect may wait for an attempt to advance: a loopback
 * editor answers well within it, and a frame hardly notices it. */
#define CONNECT_STEP_MS 1

/* How long one sync_update may spend on commands before it leaves the rest
 * for the next frame: small against a 16 ms frame, large enough for
 * thousands of key changes. */
#define UPDATE_BUDGET_NS 2000000LL

static long long monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* True once the socket reports one of `events` (or an error or hang-up, which
 * the next call then meets) before the deadline. */
static int wait_until(int socket, short events, long long deadline)
{
    struct pollfd fd = { .fd = socket, .events = events };
    for (;;) {
        long long left = deadline - monotonic_ns();
        /* Rounded up, so that a wait shorter than a millisecond still waits. */
        int ready = poll(&fd, 1, left > 0 ? (int)((left + 999999) / 1000000) : 0);
        if (ready > 0)
            return !(fd.revents & POLLNVAL);
        if (ready == 0 || errno != EINTR)
            return 0;
    }
}

/* Returns 0 once exactly `length` bytes went out, 1 on an error or the bound
 * running out. Commands from the editor are read through the device's buffer
 * and never waited for. */
static int xsend(int socket, const void *buffer, size_t length, int flags)
{
    const char *at = buffer;
    long long deadline = 0; /* set on the first wait, so the usual case reads no clock */
    while (length > 0) {
        /* MSG_NOSIGNAL: an editor that has quit must fail the send, not end
         * the process through the broken-pipe signal. */
        ssize_t sent = send(socket, at, length, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            at += sent;
            length -= (size_t)sent;
            continue;
        }
        if (sent == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return 1;
        if (errno != EINTR) {
            if (!deadline)
                deadline = monotonic_ns() + SEND_TIMEOUT_NS;
            if (!wait_until(socket, POLLOUT, deadline))
                return 1;
        }
    }
    return 0;
}

/* ---- Connecting, one step at a time ------------------------------------ */

_Static_assert(sizeof((struct sync_connection_attempt *)0)->answer == SYNC_EDITOR_GREETING_SIZE,
               "the attempt holds the editor's whole greeting");

/* Where an attempt stands with the address it tries. */
enum attempt_stage {
    ATTEMPT_CONNECTING = 0, /* the connection is not made yet */
    ATTEMPT_GREETING = 1, /* sending our greeting; `exchanged` bytes are out */
    ATTEMPT_ANSWER = 2 /* waiting for the editor's; `exchanged` bytes are in */
};

static void end_attempt(struct sync_connection_attempt *attempt)
{
    if (attempt->socket != -1)
        close(attempt->socket);
    attempt->socket = -1;
    if (attempt->addresses)
        freeaddrinfo(attempt->addresses);
    attempt->addresses = NULL;
    attempt->address = NULL;
    free(attempt->host);
    attempt->host = NULL;
}

/* Resolves the host once per attempt; its addresses are then tried in the
 * resolver's order across as many calls as they take. */
static int start_attempt(struct sync_connection_attempt *attempt, const char *host, unsigned short port)
{
    char service[8];
    snprintf(service, sizeof service, "%u", (unsigned)port);
    struct addrinfo hints = { .ai_family = AF_UNSPEC,
                              .ai_socktype = SOCK_STREAM,
                              .ai_flags = AI_NUMERICSERV };
    struct addrinfo *addresses;
    size_t host_size = strlen(host) + 1;
    attempt->host = malloc(host_size);
    if (!attempt->host || getaddrinfo(host, service, &hints, &addresses) != 0) {
        end_attempt(attempt);
        return -1;
    }
    memcpy(attempt->host, host, host_size);
    attempt->port = port;
    attempt->addresses = addresses;
    attempt->address = addresses;
    return 0;
}

/* Opens a non-blocking connection to the current address. -1 when this
 * address failed at once. */
static int open_address(struct sync_connection_attempt *attempt)
{
    const struct addrinfo *address = attempt->address;
    int sock = socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    if (connect(sock, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
        close(sock);
        return -1;
    }
    attempt->socket = sock;
    attempt->stage = ATTEMPT_CONNECTING;
    attempt->exchanged = 0;
    attempt->address_deadline = monotonic_ns() + ADDRESS_TIMEOUT_NS;
    return 0;
}

static void next_address(struct sync_connection_attempt *attempt)
{
    if (attempt->socket != -1)
        close(attempt->socket);
    attempt->socket = -1;
    attempt->address = ((const struct addrinfo *)attempt->address)->ai_next;
}

/* Takes every step the socket allows without waiting. Returns 1 once the
 * editor's greeting arrived whole, 0 when the socket has to wait, -1 when
 * this address failed (refused, closed, or a wrong answer). */
static int take_steps(struct sync_connection_attempt *attempt)
{
    int sock = attempt->socket;
    if (attempt->stage == ATTEMPT_CONNECTING) {
        struct pollfd fd = { .fd = sock, .events = POLLOUT };
        if (poll(&fd, 1, 0) <= 0)
            return 0;
        int error = 0;
        socklen_t error_length = sizeof error;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0)
            return -1;
        attempt->stage = ATTEMPT_GREETING;
    }
    while (attempt->stage == ATTEMPT_GREETING) {
        /* MSG_NOSIGNAL: a peer that closed must fail the send, not end the process. */
        ssize_t sent = send(sock, &SYNC_CLIENT_GREETING[attempt->exchanged],
                            SYNC_CLIENT_GREETING_SIZE - attempt->exchanged, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (sent <= 0)
            return -1;
        attempt->exchanged += (size_t)sent;
        if (attempt->exchanged == SYNC_CLIENT_GREETING_SIZE) {
            attempt->stage = ATTEMPT_ANSWER;
            attempt->exchanged = 0;
        }
    }
    /* TCP keeps no message boundaries: an answer that comes in pieces is gathered. */
    while (attempt->exchanged < SYNC_EDITOR_GREETING_SIZE) {
        ssize_t got = recv(sock, attempt->answer + attempt->exchanged,
                           SYNC_EDITOR_GREETING_SIZE - attempt->exchanged, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (got <= 0)
            return -1;
        attempt->exchanged += (size_t)got;
    }
    return memcmp(attempt->answer, SYNC_EDITOR_GREETING, SYNC_EDITOR_GREETING_SIZE) == 0 ? 1 : -1;
}

/* Advances the attempt until the deadline at most. Returns the socket once
 * an address passed the greeting, -2 while the attempt goes on, -1 once
 * every address failed. */
static int advance_attempt(struct sync_connection_attempt *attempt, long long deadline)
{
    for (;;) {
        if (attempt->socket == -1) {
            if (!attempt->address)
                return -1;
            if (open_address(attempt) != 0) {
                next_address(attempt);
                continue;
            }
        }
        int step = take_steps(attempt);
        if (step > 0) {
            int sock = attempt->socket;
            attempt->socket = -1;
            return sock;
        }
        long long now = monotonic_ns();
        if (step < 0 || now >= attempt->address_deadline) {
            next_address(attempt);
            continue;
        }
        if (now >= deadline)
            return -2;
        short events = attempt->stage == ATTEMPT_ANSWER ? POLLIN : POLLOUT;
        wait_until(attempt->socket, events,
                   deadline < attempt->address_deadline ? deadline : attempt->address_deadline);
    }
}

/* Whatever was still unread is lost with the socket. */
static void drop_link(struct sync_device *device)
{
    close(device->socket_fd);
    device->socket_fd = -1;
    device->input_start = device->input_end = 0;
}

static int fetch_track_data(struct sync_device *device, struct sync_track *track)
{
    unsigned char header[SYNC_GET_TRACK_HEADER_SIZE];
    size_t name_length = strlen(track->name);
    sync_pack_get_track(header, (uint32_t)name_length);
    if (xsend(device->socket_fd, header, sizeof header, 0) ||
        (name_length > 0 && xsend(device->socket_fd, track->name, name_length, 0))) {
        drop_link(device);
        return -1;
    }
    return 0;
}

/* An editor that sends a command the demo cannot apply is out of step with
 * it; the link is dropped, and the line says why, so a demo that keeps
 * reconnecting is not a mystery. */
static int refuse_command(const struct sync_device *device, const char *what, uint32_t index)
{
    report(device, SYNC_LOG_ERROR,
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
        report(device, SYNC_LOG_ERROR, "[sync] dropped the editor link: a key with interpolation %u",
               interpolation);
        return -1;
    }
    key.interpolation = (enum sync_interpolation)interpolation;
    if (index >= device->track_count)
        return refuse_command(device, "a key", index);
    if (sync_set_key(device->tracks[index], &key) != 0) {
        report(device, SYNC_LOG_ERROR, "[sync] dropped the editor link: out of memory for a key");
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

/* The whole size of a command from the editor, by its code; 0 for a code the
 * editor may not send. */
static size_t command_size(unsigned char code)
{
    switch (code) {
        case SYNC_CMD_SET_KEY:
            return SYNC_SET_KEY_SIZE;
        case SYNC_CMD_DELETE_KEY:
            return SYNC_DELETE_KEY_SIZE;
        case SYNC_CMD_SET_ROW:
            return SYNC_SET_ROW_SIZE;
        case SYNC_CMD_PAUSE:
            return SYNC_PAUSE_SIZE;
        case SYNC_CMD_SAVE_TRACKS:
            return SYNC_SAVE_TRACKS_SIZE;
        default:
            return 0;
    }
}

/* Acts on the command at the front of the buffered input. Returns 1 when one
 * was handled, 0 when the buffer holds no whole command, -1 when the link
 * must be dropped. */
static int handle_command(struct sync_device *device, const struct sync_callbacks *callbacks, void *data)
{
    size_t available = device->input_end - device->input_start;
    if (available == 0)
        return 0;
    const unsigned char *command = device->input + device->input_start;
    size_t size = command_size(command[0]);
    if (size == 0) {
        report(device, SYNC_LOG_ERROR, "unknown cmd: %02x", command[0]);
        return -1;
    }
    if (available < size)
        return 0;
    device->input_start += size;
    switch (command[0]) {
        case SYNC_CMD_SET_KEY:
            return apply_set_key(device, command) == 0 ? 1 : -1;
        case SYNC_CMD_DELETE_KEY:
            return apply_delete_key(device, command) == 0 ? 1 : -1;
        case SYNC_CMD_SET_ROW:
            if (callbacks && callbacks->set_row_fn)
                callbacks->set_row_fn(data, sync_unpack_set_row(command));
            return 1;
        case SYNC_CMD_PAUSE:
            if (callbacks && callbacks->pause_fn)
                callbacks->pause_fn(data, sync_unpack_pause(command));
            return 1;
        default: /* SYNC_CMD_SAVE_TRACKS; each failed track has said so */
            sync_save_tracks(device);
            return 1;
    }
}

/* Reads whatever has arrived, up to the buffer's room, without waiting: one
 * system call brings thousands of commands. Called only when the buffer holds
 * no whole command, so what is kept is shorter than one and fits at the front.
 * Returns 1 when bytes came, 0 when none were waiting, -1 on an error or the
 * end of the stream. */
static int fill_input(struct sync_device *device)
{
    size_t kept = device->input_end - device->input_start;
    memmove(device->input, device->input + device->input_start, kept);
    device->input_start = 0;
    device->input_end = kept;
    for (;;) {
        ssize_t got =
            recv(device->socket_fd, device->input + kept, sizeof device->input - kept, MSG_DONTWAIT);
        if (got > 0) {
            device->input_end += (size_t)got;
            return 1;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
}

static int send_row(int socket, int32_t row)
{
    unsigned char message[SYNC_SET_ROW_SIZE];
    sync_pack_set_row(message, row);
    return xsend(socket, message, sizeof message, 0);
}

/* Advances the attempt under way until the deadline at most, and once it
 * passed the greeting makes its socket the link. Returns 0 once connected, -1
 * while the attempt goes on and once it failed (then it is over, its socket
 * closed, so the editor sees the demo leave). */
static int carry_on_attempt(struct sync_device *device, long long deadline)
{
    struct sync_connection_attempt *attempt = &device->attempt;
    int sock = advance_attempt(attempt, deadline);
    if (sock == -2)
        return -1;
    end_attempt(attempt);
    if (sock == -1)
        return -1;
    device->socket_fd = sock;
    /* The editor is now the source of every key: start from nothing and let
     * its set-key answers fill the tracks. */
    for (size_t i = 0; i < device->track_count; ++i) {
        free(device->tracks[i]->keys);
        device->tracks[i]->keys = NULL;
        device->tracks[i]->key_count = 0;
    }
    for (size_t i = 0; i < device->track_count; ++i)
        if (fetch_track_data(device, device->tracks[i]))
            return -1;
    return 0;
}

int sync_tcp_connect_within(struct sync_device *device, const char *host, unsigned short port,
                            int milliseconds)
{
    long long deadline = monotonic_ns() + (long long)(milliseconds > 0 ? milliseconds : 0) * 1000000;
    if (device->socket_fd != -1)
        drop_link(device);
    struct sync_connection_attempt *attempt = &device->attempt;
    if (attempt->host && (attempt->port != port || strcmp(attempt->host, host) != 0))
        end_attempt(attempt);
    if (!attempt->host && start_attempt(attempt, host, port) != 0)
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
    if (device->socket_fd == -1 && (!device->attempt.host || carry_on_attempt(device, monotonic_ns()) != 0))
        return -1;
    long long deadline = monotonic_ns() + UPDATE_BUDGET_NS;
    for (;;) {
        int handled = handle_command(device, callbacks, data);
        if (handled < 0) {
            drop_link(device);
            return -1;
        }
        if (handled > 0) {
            /* The rest waits in the buffer or the socket for the next frame. */
            if (monotonic_ns() >= deadline)
                break;
            continue;
        }
        int got = fill_input(device);
        if (got < 0) {
            drop_link(device);
            return -1;
        }
        if (got == 0)
            break;
    }
    if (callbacks && callbacks->is_playing_fn && callbacks->is_playing_fn(data) &&
        row != device->last_sent_row) {
        if (send_row(device->socket_fd, row)) {
            drop_link(device);
            return -1;
        }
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
    if (device->socket_fd != -1)
        close(device->socket_fd);
    end_attempt(&device->attempt);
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
        read_track_data(device, track);
    else
        fetch_track_data(device, track);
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
