#include "regularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int openRegularFile(const std::string& path, std::string& why, struct stat* status)
{
    // O_NONBLOCK lets a named pipe with no writer open at once, so it can be
    // told apart by its status instead of holding the caller; checking the
    // path before opening it would leave a window for it to be swapped.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat own {};
    if (fstat(fd, &own) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(own.st_mode)) {
        why = S_ISDIR(own.st_mode) ? std::strerror(EISDIR) : NOT_A_REGULAR_FILE;
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (status)
        *status = own;
    return fd;
}

std::string readRegularFile(const std::string& path, std::size_t limit, std::string& text, struct stat* status)
{
    std::string why;
    struct stat own {};
    const int fd = openRegularFile(path, why, &own);
    if (fd < 0)
        return why;
    const std::string tooLarge = "larger than " + byteSize(limit);
    if (own.st_size < 0 || static_cast<unsigned long long>(own.st_size) > limit) {
        close(fd);
        return tooLarge;
    }
    // The size is only what it was a moment ago: the read itself stops one
    // byte past the bound, so a file still growing cannot take more.
    std::string read;
    char block[16384];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            close(fd);
            return why;
        }
        if (got == 0)
            break;
        if (read.size() + static_cast<std::size_t>(got) > limit) {
            close(fd);
            return tooLarge;
        }
        read.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    text = std::move(read);
    if (status)
        *status = own;
    return "";
}

std::string byteSize(std::size_t bytes)
{
    constexpr std::size_t KIB = 1024;
    if (bytes >= KIB * KIB && bytes % (KIB * KIB) == 0)
        return std::to_string(bytes / (KIB * KIB)) + " MiB";
    if (bytes >= KIB && bytes % KIB == 0)
        return std::to_string(bytes / KIB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}
