#pragma once

#include <cstdint>

// The most memory one kelvane-capture process holds, estimated before it
// starts, for a batch scheduler's memory request: a farm task reserves it on
// its node, and a task that outgrows its reservation is killed. Pure
// arithmetic, callable from any thread; nothing is opened or measured.
//
// The figure is resident memory, shared library code included, as a node's
// memory accounting charges it, for a video capture (PNG frames need less)
// with x264 on the encoding thread alone. How its parts were measured, and
// the margin added, is told beside the figures in taskMemory.cpp.

// Bytes for a capture of width × height pixels of a project whose music lasts
// musicSeconds (0 without music: the capture decodes the whole music whatever
// range it draws). Sizes of 0 or less count as 0.
std::uint64_t captureTaskPeakBytes(int width, int height, double musicSeconds);
