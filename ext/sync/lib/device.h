/*
 * What the device's unit lends the library's other units: the one way the
 * library reports. Internal: not installed, and no caller of the library
 * includes it.
 *
 * Names shared between the library's units start with "sync__", so that they
 * stay in the library's own name space (a demo linking the static library
 * may have a `report` of its own) and cannot be mistaken for sync.h's.
 * Same thread and ownership rules as sync.h.
 */
#ifndef SYNC_DEVICE_INTERNAL_H
#define SYNC_DEVICE_INTERNAL_H

#include "sync.h"

/* Formats one line, printf-style, and hands it to the device's log function
 * (see sync_set_log). Lines longer than a path and some words are cut. */
void sync__report(const struct sync_device *device, enum sync_log_level level, const char *format, ...);

#endif
