#pragma once

#include <string>

#include "result.h"

// The oldest glibc a folder of programs and libraries runs on: the newest
// GLIBC_x.y version any ELF file in it asks for (its version needs, which
// the dynamic loader checks before it runs a line). Read from the files
// themselves, so it is true of what the folder carries, whatever built it.
// Files that are not ELF are passed over; an ELF file that cannot be read
// fails it, naming the file and why.

struct GlibcNeed {
    int major = 0;
    int minor = 0;  // 0.0: no ELF file asked for any
    std::string file;  // the first file that asks for it
};

Result<GlibcNeed> newestGlibcNeeded(const std::string& folder);

// The releases of the common distributions that ship this glibc or a later
// one, for a reader: "Debian 12, Ubuntu 24.04 and later".
std::string distributionsWith(int major, int minor);
