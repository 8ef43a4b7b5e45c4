/*
 * What the editor link's unit lends the device's: the socket to the sync
 * editor, the attempt that opens it one step at a time, and the bytes of its
 * messages. The link never touches a track's keys; what a command means is
 * the device's to decide. Internal, like device.h.
 *
 * Every function works on the device's `socket_fd`, `attempt` and `input`,
 * on the device's thread, and never waits past the deadline it is given or
 * the send bound (about 250 ms for room in a full send buffer). A function
 * that finds the link broken drops it before it returns -1: the socket is
 * closed, `socket_fd` is -1 and the unread input is gone.
 */
#ifndef SYNC_EDITOR_LINK_H
#define SYNC_EDITOR_LINK_H

#include "sync.h"

#include <stdint.h>
#include <time.h>

/* The clock of every deadline below, in nanoseconds; never goes back. */
static inline long long monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* Makes ready to connect to host:port: drops the link if one is up, abandons
 * an attempt at another host or port, and starts one (resolving the host)
 * when none is under way. Returns -1 when the host cannot be resolved or
 * memory runs out; no attempt is then under way. */
int sync__link_open(struct sync_device *device, const char *host, unsigned short port);

/* Advances the attempt under way until `deadline` at most. Returns 0 once an
 * address passed the greeting: the attempt is over and its socket is now
 * `socket_fd`. Returns -1 when no attempt is under way, while it goes on,
 * and once every address failed (then it is over, its sockets closed). */
int sync__link_advance(struct sync_device *device, long long deadline);

/* Asks the editor for the track's keys; they come as set-key commands.
 * Returns -1 after dropping the link when the request cannot be sent. */
int sync__link_request_track(struct sync_device *device, const struct sync_track *track);

/* Tells the editor the row the demo plays. Returns -1 after dropping the
 * link when the message cannot be sent. */
int sync__link_send_row(struct sync_device *device, int32_t row);

/* The next whole command from the editor, reading what has arrived without
 * waiting. Returns 1 with *command at its bytes (code first, its size fixed
 * by the code), valid until the next call; 0 when no whole command waits;
 * -1 after dropping the link on an error, the end of the stream or an
 * unknown code (reported at SYNC_LOG_ERROR as "unknown cmd: <hex>"). */
int sync__link_next_command(struct sync_device *device, const unsigned char **command);

/* Closes the link, which must be up; whatever was still unread is lost. */
void sync__link_drop(struct sync_device *device);

/* Closes the link if up and ends any attempt, sending nothing: the device is
 * about to be freed. */
void sync__link_close(struct sync_device *device);

#endif
