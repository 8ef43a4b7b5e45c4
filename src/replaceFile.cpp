#include "replaceFile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

constexpr const char* PREFIX = "kelvane-";
constexpr const char* SUFFIX = ".tmp";

// FNV-1a of the target's file name: the same target always gives the same
// tag, short whatever its name. device.c computes it the same way.
std::string tagOf(const fs::path& target)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : target.filename().string())
        hash = (hash ^ c) * 1099511628211ull;
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
    return tag;
}

fs::path folderOf(const fs::path& path)
{
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// A decimal number without a leading zero, as a process id or an attempt is
// written; -1 for anything else.
long decimal(std::string_view digits, std::size_t most)
{
    if (digits.empty() || digits.size() > most || digits.find_first_not_of("0123456789") != std::string_view::npos
        || (digits[0] == '0' && digits.size() > 1))
        return -1;
    long value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

std::vector<pid_t> writersOf(const fs::path& target)
{
    std::vector<pid_t> writers;
    std::error_code ec;
    for (fs::directory_iterator entry(folderOf(target), ec), end; !ec && entry != end; entry.increment(ec)) {
        const pid_t writer = temporaryWriter(entry->path().filename().string(), target);
        if (writer > 0)
            writers.push_back(writer);
    }
    return writers;
}

// Renames from to to unless to exists: EEXIST when it does.
int renameWithoutReplacing(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag: a hard link refuses an existing name too.
    if (link(from, to) != 0)
        return -1;
    unlink(from);
    return 0;
}

// Makes a rename in path's folder last through a power cut.
int syncFolderOf(const std::string& path)
{
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    // Some file systems cannot sync a folder at all, and say so with EINVAL:
    // the rename is then as lasting as they make it.
    const int status = fsync(folder) == 0 || errno == EINVAL ? 0 : -1;
    const int saved = errno;
    close(folder);
    errno = saved;
    return status;
}

}  // namespace

std::string temporaryName(const fs::path& target, pid_t writer, int attempt)
{
    const std::string name = PREFIX + tagOf(target) + "-" + std::to_string(static_cast<long>(writer)) + "-"
        + std::to_string(attempt) + SUFFIX;
    return (target.parent_path() / name).string();
}

pid_t temporaryWriter(const std::string& fileName, const fs::path& target)
{
    const std::string prefix = PREFIX + tagOf(target) + "-";
    const std::string suffix = SUFFIX;
    if (fileName.size() <= prefix.size() + suffix.size() || !fileName.starts_with(prefix)
        || !fileName.ends_with(suffix))
        return 0;
    const std::string_view middle
        = std::string_view(fileName).substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos)
        return 0;
    const long writer = decimal(middle.substr(0, dash), 9);
    const long attempt = decimal(middle.substr(dash + 1), 2);
    if (writer <= 0 || attempt < 0 || attempt >= TEMPORARY_ATTEMPTS)
        return 0;
    return static_cast<pid_t>(writer);
}

bool beingWritten(const fs::path& target)
{
    for (pid_t writer : writersOf(target))
        if (kill(writer, 0) == 0 || errno == EPERM)
            return true;
    return false;
}

// A process killed outright cannot remove its temporary; it can only be told
// apart from one still being written by its writer being gone. Any doubt
// (the process exists, or may: kill says EPERM) leaves the file alone.
void removeAbandonedTemporaries(const fs::path& target)
{
    std::error_code ec;
    for (fs::directory_iterator entry(folderOf(target), ec), end; !ec && entry != end; entry.increment(ec)) {
        const pid_t writer = temporaryWriter(entry->path().filename().string(), target);
        if (writer <= 0 || writer == getpid() || kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code statusError;
        if (fs::symlink_status(entry->path(), statusError).type() == fs::file_type::regular)
            fs::remove(entry->path(), statusError);
    }
}

FileReplacement::~FileReplacement()
{
    abandon();
}

Unexpected<Failure> FileReplacement::abandonFor(const std::string& reason)
{
    abandon();
    return failed("cannot write " + target + ": " + reason);
}

Result<> FileReplacement::begin(const std::string& path, std::optional<mode_t> mode)
{
    abandon();
    target = path;
    struct stat old {};
    if (!mode && stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        const std::string name = temporaryName(path, getpid(), attempt);
        // A private mode is set before any byte is in the file, so nothing
        // is readable by others on the way.
        descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
        if (descriptor >= 0) {
            temporaryPath = name;
            break;
        }
        if (errno != EEXIST)
            return abandonFor(std::strerror(errno));
    }
    if (descriptor < 0)
        return abandonFor("every temporary name beside it is taken");
    if (mode && fchmod(descriptor, *mode) != 0)
        return abandonFor(std::strerror(errno));
    return {};
}

Result<> FileReplacement::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(descriptor, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return abandonFor(wrote < 0 ? std::strerror(errno) : "nothing could be written");
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

Result<> FileReplacement::sync(Durability durability)
{
    if (descriptor < 0)
        return abandonFor("nothing is being written");
    if (durability == Durability::Synced && fsync(descriptor) != 0)
        return abandonFor(std::strerror(errno));
    const int closed = close(descriptor);
    descriptor = -1;
    if (closed != 0)
        return abandonFor(std::strerror(errno));
    return {};
}

Result<> FileReplacement::commit(Durability durability)
{
    if (Result<> synced = sync(durability); !synced)
        return synced;
    if (std::rename(temporaryPath.c_str(), target.c_str()) != 0)
        return abandonFor(std::strerror(errno));
    temporaryPath.clear();
    if (durability == Durability::Synced && syncFolderOf(target) != 0)
        return failed("cannot write " + target + ": " + std::strerror(errno));
    return {};
}

Result<> FileReplacement::commitAsNew(const std::string& name, bool& taken)
{
    taken = false;
    if (descriptor >= 0) {
        if (Result<> synced = sync(Durability::Synced); !synced)
            return synced;
    }
    if (temporaryPath.empty())
        return failed("cannot write " + name + ": nothing is being written");
    if (renameWithoutReplacing(temporaryPath.c_str(), name.c_str()) != 0) {
        const std::string why = "cannot write " + name + ": " + std::strerror(errno);
        taken = errno == EEXIST;
        if (!taken)
            abandon();
        return failed(why);
    }
    temporaryPath.clear();
    if (syncFolderOf(name) != 0)
        return failed("cannot write " + name + ": " + std::strerror(errno));
    return {};
}

void FileReplacement::abandon()
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
    if (!temporaryPath.empty())
        unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

Result<> replaceFile(const std::string& target, std::string_view bytes, Durability durability,
                     std::optional<mode_t> mode)
{
    FileReplacement replacement;
    Result<> done = replacement.begin(target, mode);
    if (done)
        done = replacement.write(bytes);
    if (done)
        done = replacement.commit(durability);
    return done;
}

Result<> createFile(const std::string& target, std::string_view bytes, std::optional<mode_t> mode)
{
    FileReplacement replacement;
    Result<> done = replacement.begin(target, mode);
    if (done)
        done = replacement.write(bytes);
    bool taken = false;
    if (done)
        done = replacement.commitAsNew(target, taken);
    return done;
}
