/* The editor link: the TCP connection to the sync editor, opened one step at
 * a time so that no frame waits on a slow or silent peer, its greeting, and
 * the bytes of its messages. What a command means for the tracks is the
 * device's business; this unit only frames them. */
#define _POSIX_C_SOURCE 200809L

#include "editorLink.h"

#include "device.h"
#include "sync.h"
#include "sync_wire.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* ---- Sending, within a bound ------------------------------------------- */

/* How long a peer may keep the runner's only thread waiting for room in the
 * send buffer. A peer that stalls longer loses the link instead of freezing
 * the demo. */
#define SEND_TIMEOUT_NS 250000000LL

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

/* How long one address may take to accept and to answer the greeting before
 * the attempt moves on to the next one (or starts over). The attempt waits
 * on no frame for this: each call only advances it. */
#define ADDRESS_TIMEOUT_NS 250000000LL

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

int sync__link_open(struct sync_device *device, const char *host, unsigned short port)
{
    if (device->socket_fd != -1)
        sync__link_drop(device);
    struct sync_connection_attempt *attempt = &device->attempt;
    if (attempt->host && (attempt->port != port || strcmp(attempt->host, host) != 0))
        end_attempt(attempt);
    if (!attempt->host && start_attempt(attempt, host, port) != 0)
        return -1;
    return 0;
}

int sync__link_advance(struct sync_device *device, long long deadline)
{
    struct sync_connection_attempt *attempt = &device->attempt;
    if (!attempt->host)
        return -1;
    int sock = advance_attempt(attempt, deadline);
    if (sock == -2)
        return -1;
    end_attempt(attempt);
    if (sock == -1)
        return -1;
    device->socket_fd = sock;
    return 0;
}

/* ---- Messages ---------------------------------------------------------- */

/* Whatever was still unread is lost with the socket. */
void sync__link_drop(struct sync_device *device)
{
    close(device->socket_fd);
    device->socket_fd = -1;
    device->input_start = device->input_end = 0;
}

int sync__link_request_track(struct sync_device *device, const struct sync_track *track)
{
    unsigned char header[SYNC_GET_TRACK_HEADER_SIZE];
    size_t name_length = strlen(track->name);
    sync_pack_get_track(header, (uint32_t)name_length);
    if (xsend(device->socket_fd, header, sizeof header, 0) ||
        (name_length > 0 && xsend(device->socket_fd, track->name, name_length, 0))) {
        sync__link_drop(device);
        return -1;
    }
    return 0;
}

int sync__link_send_row(struct sync_device *device, int32_t row)
{
    unsigned char message[SYNC_SET_ROW_SIZE];
    sync_pack_set_row(message, row);
    if (xsend(device->socket_fd, message, sizeof message, 0)) {
        sync__link_drop(device);
        return -1;
    }
    return 0;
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

int sync__link_next_command(struct sync_device *device, const unsigned char **command)
{
    for (;;) {
        size_t available = device->input_end - device->input_start;
        if (available > 0) {
            const unsigned char *front = device->input + device->input_start;
            size_t size = command_size(front[0]);
            if (size == 0) {
                sync__report(device, SYNC_LOG_ERROR, "unknown cmd: %02x", front[0]);
                sync__link_drop(device);
                return -1;
            }
            if (available >= size) {
                device->input_start += size;
                *command = front;
                return 1;
            }
        }
        int got = fill_input(device);
        if (got < 0)
            sync__link_drop(device);
        if (got <= 0)
            return got;
    }
}

void sync__link_close(struct sync_device *device)
{
    if (device->socket_fd != -1)
        sync__link_drop(device);
    end_attempt(&device->attempt);
}
