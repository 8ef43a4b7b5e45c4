/*
 * What the track files' unit lends the device's: reading a new track's file.
 * Internal, like device.h; the rest of the unit is public in sync.h
 * (path_encode, sync_track_path, sync_save_tracks, sync_save_track).
 */
#ifndef SYNC_TRACK_FILE_H
#define SYNC_TRACK_FILE_H

#include "sync.h"

/* The size of path_encode's and sync_track_path's static buffers, so a track
 * file's path is at most SCRATCH_SIZE - 1 characters. */
#define SCRATCH_SIZE 4096

/* Fills `track`, new and empty, from its file "<base_name>_<name>.track",
 * through the device's file_ops, as sync_get_track describes. Returns 0 when
 * the file was read (whole, or up to its first bad record: then one "[sync]"
 * line and SYNC_FILE_DAMAGED) or is empty. Returns -1 when it is missing,
 * without a word, and when it cannot be read or memory runs out, after one
 * "[sync]" line; `file_state` then tells a later save what it may do with
 * the file: SYNC_FILE_UNREADABLE, never replace it, or SYNC_FILE_DAMAGED when
 * memory ran out, keep it as .bak first (a name too long for the file system
 * names no file, and changes nothing). The track is valid and owns its keys
 * either way. */
int sync__read_track_file(struct sync_device *device, struct sync_track *track);

#endif
