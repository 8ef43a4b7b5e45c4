#pragma once

// Opening a file a person named: a project file, a shader, the music, the
// editor's bookmarks, a farm job's settings. Such a path may lead anywhere,
// and open() itself can wait for good: a named pipe with no writer holds it,
// and a device such as /dev/zero never ends. So every program opens these
// files through here, which refuses anything but a regular file without
// ever waiting on it, and reads at most a bound a real file never reaches.
//
// Nothing here reports or keeps state; any thread may call it. A failure
// comes back as a short reason ("not a regular file", "No such file or
// directory", "larger than 1 MiB") for the caller to put beside the path.

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "result.h"

// The reason a path that is there but is no regular file is refused with.
constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";

// The file at path, open for reading (close-on-exec, blocking reads): its
// descriptor, or why not. A named pipe, a device or a socket is refused
// without blocking, as NOT_A_REGULAR_FILE; a folder as "Is a directory".
// status, when given, receives the open file's own status.
Result<int> openRegularFile(const std::string& path, struct stat* status = nullptr);

// The whole file at path, when it is a regular file of at most limit bytes,
// else the reason. A file that grows past the bound while it is read is
// refused too. status as above.
Result<std::string> readRegularFile(const std::string& path, std::size_t limit, struct stat* status = nullptr);

// A byte count as a person reads a limit: "64 KiB", "1 MiB", "100 bytes".
std::string byteSize(std::size_t bytes);
