#include "regularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Result<int> openRegularFile(const std::string& path, struct stat* status)
{
    // O_NONBLOCK lets a named pipe with no writer open at once, so it can be
    // told apart by its status instead of holding the caller; checking the
    // path before opening it would leave a window for it to be swapped.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return failed(std::strerror(errno));
    struct stat own {};
    if (fstat(fd, &own) != 0) {
        const std::string why = std::strerror(errno);
        close(fd);
        return failed(why);
    }
    if (!S_ISREG(own.st_mode)) {
        close(fd);
        return failed(S_ISDIR(own.st_mode) ? std::strerror(EISDIR) : NOT_A_REGULAR_FILE);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const std::string why = std::strerror(errno);
        close(fd);
        return failed(why);
    }
    if (status)
        *status = own;
    return fd;
}

Result<std::string> readRegularFile(const std::string& path, std::size_t limit, struct stat* status)
{
    struct stat own {};
    const Result<int> opened = openRegularFile(path, &own);
    if (!opened)
        return failed(opened.error());
    const int fd = *opened;
    const std::string tooLarge = "larger than " + byteSize(limit);
    if (own.st_size < 0 || static_cast<unsigned long long>(own.st_size) > limit) {
        close(fd);
        return failed(tooLarge);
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
            const std::string why = std::strerror(errno);
            close(fd);
            return failed(why);
        }
        if (got == 0)
            break;
        if (read.size() + static_cast<std::size_t>(got) > limit) {
            close(fd);
            return failed(tooLarge);
        }
        read.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    if (status)
        *status = own;
    return read;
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
