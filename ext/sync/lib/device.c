/* The device: owns the tracks, names and reads their .track files, saves
 * them, and holds the editor connection. */
#define _POSIX_C_SOURCE 200809L

#include "sync.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define SCRATCH_SIZE 4096
#define KEY_RECORD_SIZE 9 /* row, value, interpolation byte; packed */

/* ---- File names -------------------------------------------------------- */

static int keeps_byte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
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

/* Fills a new, empty track from its file. A missing file leaves it empty. A
 * damaged file keeps the keys before the first bad record. */
static int read_track_data(struct sync_device *device, struct sync_track *track)
{
    const char *path = sync_track_path(device->base_name, track->name);
    FILE *f = device->file_ops.open_fn(path, "rb");
    if (!f)
        return -1;

    unsigned char head[4];
    size_t got = device->file_ops.read_fn(head, 1, sizeof head, f);
    if (got == 0) { /* an empty file is an empty track */
        device->file_ops.close_fn(f);
        return 0;
    }
    if (got < sizeof head) {
        printf("[sync] damaged track file %s: its key count is cut short, kept 0 keys\n", path);
        fflush(stdout);
        track->backup_pending = 1;
        device->file_ops.close_fn(f);
        return 0;
    }

    int announced = to_int32(read_le32(head));
    struct sync_key *keys = NULL;
    int count = announced > 0 ? read_keys(device, f, announced, &keys) : 0;
    device->file_ops.close_fn(f);
    if (count < 0) {
        /* Out of memory: the file is intact but the track stays empty, so a
         * later save must not replace the file without a copy. */
        free(keys);
        track->backup_pending = 1;
        printf("[sync] out of memory reading %s, the track stays empty\n", path);
        fflush(stdout);
        return -1;
    }

    track->keys = trim_keys(keys, count);
    track->key_count = count;
    if (count != announced) {
        printf("[sync] damaged track file %s: kept %d of %d keys\n", path, count, announced);
        fflush(stdout);
        track->backup_pending = 1;
    }
    return 0;
}

/* ---- Writing track files ----------------------------------------------- */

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

static int write_track_bytes(const struct sync_track *track, FILE *f)
{
    unsigned char head[4];
    write_le32(head, (uint32_t)track->key_count);
    if (fwrite(head, sizeof head, 1, f) != 1)
        return -1;
    for (int i = 0; i < track->key_count; ++i) {
        const struct sync_key *k = &track->keys[i];
        unsigned char rec[KEY_RECORD_SIZE];
        write_le32(rec, (uint32_t)k->row);
        write_le32(rec + 4, float_bits(k->value));
        rec[8] = (unsigned char)(k->interpolation & 0xff);
        if (fwrite(rec, sizeof rec, 1, f) != 1)
            return -1;
    }
    return 0;
}

/* Closes f after pushing its bytes to the disk; -1 if any step failed. */
static int close_synced(FILE *f, int status)
{
    if (status == 0 && (fflush(f) != 0 || fsync(fileno(f)) != 0))
        status = -1;
    if (fclose(f) != 0)
        status = -1;
    return status;
}

/* Makes `path` hold the bytes that `fill` writes, all or nothing: they go to
 * a temporary file beside it that replaces it only once complete. The
 * temporary name carries the process id because a demo and its editor save
 * into the same folder, and two writers sharing one temporary file could
 * rename each other's half-written bytes into place. */
static int replace_file(const char *path, int (*fill)(const void *source, FILE *f), const void *source)
{
    char temp[SCRATCH_SIZE + 32];
    if (snprintf(temp, sizeof temp, "%s.%ld.tmp", path, (long)getpid()) >= (int)sizeof temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    FILE *f = fopen(temp, "wb");
    if (!f)
        return -1;
    if (close_synced(f, fill(source, f)) != 0 || rename(temp, path) != 0) {
        int saved = errno;
        remove(temp);
        errno = saved;
        return -1;
    }
    return 0;
}

static int fill_track(const void *track, FILE *f)
{
    return write_track_bytes(track, f);
}

static int fill_copy(const void *source, FILE *f)
{
    FILE *in = (FILE *)source;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, f) != n)
            return -1;
    return ferror(in) ? -1 : 0;
}

/* Keeps the file as "<path>.bak". A file that is gone needs no copy. */
static int keep_backup(const char *path)
{
    FILE *in = fopen(path, "rb");
    if (!in)
        return errno == ENOENT ? 0 : -1;
    char bak[SCRATCH_SIZE + 8];
    int status = -1;
    if (snprintf(bak, sizeof bak, "%s.bak", path) < (int)sizeof bak)
        status = replace_file(bak, fill_copy, in);
    else
        errno = ENAMETOOLONG;
    int saved = errno;
    fclose(in);
    errno = saved;
    return status;
}

static int save_track(struct sync_track *track, const char *path)
{
    if (track->backup_pending) {
        if (keep_backup(path) != 0) {
            printf("[sync] failed to keep a copy of damaged %s: %s\n", path, strerror(errno));
            fflush(stdout);
            return -1;
        }
        track->backup_pending = 0;
    }
    if (replace_file(path, fill_track, track) != 0) {
        printf("[sync] failed to save %s: %s\n", path, strerror(errno));
        fflush(stdout);
        return -1;
    }
    return 0;
}

int sync_save_tracks(struct sync_device *device)
{
    for (size_t i = 0; i < device->track_count; ++i) {
        struct sync_track *track = device->tracks[i];
        if (save_track(track, sync_track_path(device->base_name, track->name)) != 0)
            return -1;
    }
    return 0;
}

/* ---- Editor link ------------------------------------------------------ */

/* Commands on the wire, both directions. */
enum {
    CMD_SET_KEY = 0,
    CMD_DELETE_KEY = 1,
    CMD_GET_TRACK = 2,
    CMD_SET_ROW = 3,
    CMD_PAUSE = 4,
    CMD_SAVE_TRACKS = 5,
};

static const char CLIENT_GREETING[] = "hello, synctracker!";
static const char EDITOR_GREETING[] = "hello, demo!";

/* How long a peer may keep the runner's only thread waiting once an exchange
 * has begun: a connection, the greeting answer, the rest of a command whose
 * code has arrived, or room in the send buffer. A peer that stalls longer
 * loses the link instead of freezing the demo. */
#define LINK_TIMEOUT_MS 250

static long long monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* True once the socket reports one of `events` (or an error or hang-up, which
 * the next call then meets) before the deadline. */
static int wait_until(int socket, short events, long long deadline)
{
    struct pollfd fd = { .fd = socket, .events = events };
    for (;;) {
        long long left = deadline - monotonic_ms();
        int ready = poll(&fd, 1, left > 0 ? (int)left : 0);
        if (ready > 0)
            return !(fd.revents & POLLNVAL);
        if (ready == 0 || errno != EINTR)
            return 0;
    }
}

/* poll rather than select: select cannot watch a descriptor at or above
 * FD_SETSIZE, which a large host program may well hand out. */
static int socket_poll(int socket)
{
    struct pollfd fd = { .fd = socket, .events = POLLIN };
    return poll(&fd, 1, 0) > 0 && !(fd.revents & POLLNVAL);
}

/* Both return 0 once exactly `length` bytes moved, 1 on an error, the end of
 * the stream or the bound running out. TCP keeps no message boundaries, so
 * bytes that arrive in pieces within the bound are gathered, not refused. */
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
                deadline = monotonic_ms() + LINK_TIMEOUT_MS;
            if (!wait_until(socket, POLLOUT, deadline))
                return 1;
        }
    }
    return 0;
}

static int xrecv(int socket, void *buffer, size_t length, int flags)
{
    char *at = buffer;
    long long deadline = 0; /* set on the first wait, so the usual case reads no clock */
    while (length > 0) {
        ssize_t got = recv(socket, at, length, flags | MSG_DONTWAIT);
        if (got > 0) {
            at += got;
            length -= (size_t)got;
            continue;
        }
        if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return 1;
        if (errno != EINTR) {
            if (!deadline)
                deadline = monotonic_ms() + LINK_TIMEOUT_MS;
            if (!wait_until(socket, POLLIN, deadline))
                return 1;
        }
    }
    return 0;
}

static uint32_t read_be32(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

static void write_be32(unsigned char *bytes, uint32_t value)
{
    bytes[0] = (unsigned char)(value >> 24);
    bytes[1] = (unsigned char)(value >> 16);
    bytes[2] = (unsigned char)(value >> 8);
    bytes[3] = (unsigned char)value;
}

/* A blocking connect to an address that drops packets can take minutes, so
 * the connection is made non-blocking and given the same bound. */
static int connect_within_bound(int socket, const struct sockaddr *address, socklen_t length)
{
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int error = 0;
    socklen_t error_length = sizeof error;
    if (connect(socket, address, length) != 0) {
        if (errno != EINPROGRESS ||
            !wait_until(socket, POLLOUT, monotonic_ms() + LINK_TIMEOUT_MS) ||
            getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0)
            return -1;
    }
    return fcntl(socket, F_SETFL, flags);
}

/* One resolved address: a socket that is connected and has passed the
 * greeting, or -1. */
static int connect_address(const struct addrinfo *address)
{
    int sock = socket(address->ai_family, SOCK_STREAM, 0);
    if (sock < 0)
        return -1;
    char answer[sizeof EDITOR_GREETING - 1];
    if (connect_within_bound(sock, address->ai_addr, address->ai_addrlen) != 0 ||
        xsend(sock, CLIENT_GREETING, sizeof CLIENT_GREETING - 1, 0) ||
        xrecv(sock, answer, sizeof answer, 0) ||
        memcmp(answer, EDITOR_GREETING, sizeof answer) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

static int server_connect(const char *host, unsigned short port)
{
    char service[8];
    snprintf(service, sizeof service, "%u", (unsigned)port);
    struct addrinfo hints = { .ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM,
                              .ai_flags = AI_NUMERICSERV };
    struct addrinfo *addresses;
    if (getaddrinfo(host, service, &hints, &addresses) != 0)
        return -1;
    int sock = -1;
    for (const struct addrinfo *address = addresses; address && sock < 0; address = address->ai_next)
        sock = connect_address(address);
    freeaddrinfo(addresses);
    return sock;
}

/* Whatever was still unread is lost with the socket. */
static void drop_link(struct sync_device *device)
{
    close(device->socket_fd);
    device->socket_fd = -1;
}

static int fetch_track_data(struct sync_device *device, struct sync_track *track)
{
    unsigned char code = CMD_GET_TRACK;
    unsigned char length[4];
    size_t name_length = strlen(track->name);
    write_be32(length, (uint32_t)name_length);
    if (xsend(device->socket_fd, &code, 1, 0) || xsend(device->socket_fd, length, 4, 0) ||
        (name_length > 0 && xsend(device->socket_fd, track->name, name_length, 0))) {
        drop_link(device);
        return -1;
    }
    return 0;
}

/* The payload arrives in one receive so that one bound covers the whole rest
 * of the command. */
static int handle_set_key_cmd(int socket, struct sync_device *device)
{
    unsigned char payload[13];
    if (xrecv(socket, payload, sizeof payload, 0))
        return -1;
    uint32_t index = read_be32(payload);
    struct sync_key key;
    key.row = to_int32(read_be32(payload + 4));
    key.value = float_from_bits(read_be32(payload + 8));
    key.interpolation = (enum sync_interpolation)payload[12];
    if (payload[12] > SYNC_INTERP_RAMP || index >= device->track_count)
        return -1;
    return sync_set_key(device->tracks[index], &key);
}

static int handle_del_key_cmd(int socket, struct sync_device *device)
{
    unsigned char payload[8];
    if (xrecv(socket, payload, sizeof payload, 0))
        return -1;
    uint32_t index = read_be32(payload);
    int32_t row = to_int32(read_be32(payload + 4));
    if (index >= device->track_count)
        return -1;
    /* An editor out of step may name a row without a key: nothing to do, and
     * no reason to lose the link over it. */
    struct sync_track *track = device->tracks[index];
    if (sync_find_key(track, row) < 0)
        return 0;
    return sync_del_key(track, row);
}

/* Reads and acts on one command whose code is waiting. Returns -1 when the
 * link must be dropped. */
static int handle_command(struct sync_device *device, const struct sync_callbacks *callbacks, void *data)
{
    unsigned char code, payload[4];
    if (xrecv(device->socket_fd, &code, 1, 0))
        return -1;
    switch (code) {
    case CMD_SET_KEY:
        return handle_set_key_cmd(device->socket_fd, device);
    case CMD_DELETE_KEY:
        return handle_del_key_cmd(device->socket_fd, device);
    case CMD_SET_ROW:
        if (xrecv(device->socket_fd, payload, 4, 0))
            return -1;
        if (callbacks && callbacks->set_row_fn)
            callbacks->set_row_fn(data, to_int32(read_be32(payload)));
        return 0;
    case CMD_PAUSE:
        if (xrecv(device->socket_fd, payload, 1, 0))
            return -1;
        if (callbacks && callbacks->pause_fn)
            callbacks->pause_fn(data, payload[0]);
        return 0;
    case CMD_SAVE_TRACKS:
        sync_save_tracks(device);
        return 0;
    default:
        fprintf(stderr, "unknown cmd: %02x\n", code);
        fflush(stderr);
        return -1;
    }
}

static int send_row(int socket, int32_t row)
{
    unsigned char code = CMD_SET_ROW;
    unsigned char bytes[4];
    write_be32(bytes, (uint32_t)row);
    return xsend(socket, &code, 1, 0) || xsend(socket, bytes, 4, 0);
}

int sync_tcp_connect(struct sync_device *device, const char *host, unsigned short port)
{
    if (device->socket_fd != -1)
        close(device->socket_fd);
    device->socket_fd = server_connect(host, port);
    if (device->socket_fd == -1)
        return -1;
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

int sync_connect(struct sync_device *device, const char *host, unsigned short port)
{
    return sync_tcp_connect(device, host, port);
}

int sync_update(struct sync_device *device, int row, const struct sync_callbacks *callbacks, void *data)
{
    if (device->socket_fd == -1)
        return -1;
    while (socket_poll(device->socket_fd)) {
        if (handle_command(device, callbacks, data)) {
            drop_link(device);
            return -1;
        }
    }
    if (callbacks && callbacks->is_playing_fn && callbacks->is_playing_fn(data) && row != device->last_sent_row) {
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
    device->file_ops.open_fn = fopen;
    device->file_ops.read_fn = fread;
    device->file_ops.close_fn = fclose;
    return device;
}

void sync_destroy_device(struct sync_device *device)
{
    if (device->socket_fd != -1)
        close(device->socket_fd);
    for (size_t i = 0; i < device->track_count; ++i) {
        free(device->tracks[i]->name);
        free(device->tracks[i]->keys);
        free(device->tracks[i]);
    }
    free(device->tracks);
    free(device->base_name);
    free(device);
}

static int find_track(const struct sync_device *device, const char *name)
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
    track->backup_pending = 0;
    device->tracks[device->track_count] = track;
    return (int)device->track_count++;
}

const struct sync_track *sync_get_track(struct sync_device *device, const char *name)
{
    int i = find_track(device, name);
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
