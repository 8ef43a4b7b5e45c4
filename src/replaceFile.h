#pragma once

// Replacing a whole file so that a reader, a crash or a kill sees the old
// file or the new one, never a part: the bytes go to a temporary file in the
// target's own folder (a rename is atomic only within one file system),
// reach the disk, are renamed over the target, and the folder is synced so
// the rename itself survives a power cut. Every program's writer of a whole
// file goes through here; one that streams a large file (a video) begins a
// FileReplacement, writes it by name or descriptor, and commits it.
//
// The temporary's name, shared with the sync library's track saves
// (ext/sync/lib/trackFile.c), is
//
//     kelvane-<tag>-<pid>-<n>.tmp
//
// beside the target: <tag> the 64-bit FNV-1a hash of the target's file name
// in 16 lower-case hex digits, <pid> the writing process's id in decimal,
// <n> 0 to TEMPORARY_ATTEMPTS - 1. The tag ties a temporary to its target
// without the name growing with the target's, so it fits wherever the
// target's name does; the process id tells a file still being written from
// one a killed process left behind; <n> lets a save go on when a name is
// taken by one of this process id's saves that was cut short, or by
// something planted there (a temporary is only ever created, never opened
// through a name that exists, a symbolic link included).
//
// Nothing here reports or keeps global state; any thread may call it, a
// FileReplacement from one thread at a time. A failure's reason is one line,
// "cannot write PATH: reason", naming the target, with the temporary removed
// and the old file as it was.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

constexpr int TEMPORARY_ATTEMPTS = 8;

// Whether the new file must reach the disk before it replaces the old one.
// Unsynced suits only a record that is rewritten every moment and whose loss
// in a power cut costs nothing (the next write replaces it): its folder is
// not synced either.
enum class Durability { Synced, Unsynced };

// The name attempt n of process writer writes target under.
std::string temporaryName(const std::filesystem::path& target, pid_t writer, int attempt);

// The process named by a file name of target's folder when it is one of
// target's temporary names (above, exactly), else 0.
pid_t temporaryWriter(const std::string& fileName, const std::filesystem::path& target);

// Whether a live process on this machine is writing target now: one of its
// temporary names is there and names a process that exists (or may: one of
// another user's).
bool beingWritten(const std::filesystem::path& target);

// Removes target's temporary files that processes killed outright left: only
// regular files, and only once the process named in them is gone.
void removeAbandonedTemporaries(const std::filesystem::path& target);

// One replacement under way. begin creates the temporary; the caller writes
// it (write, fd, or temporary() by name, as a muxer wants); commit puts it in
// place. Destroyed uncommitted, it removes the temporary, so a failure at any
// step leaves nothing behind.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary beside target with mode's permission bits
    // (before any byte is in it), or without mode those of the file it
    // replaces, or for a new file 0666 less the umask.
    Result<> begin(const std::string& target, std::optional<mode_t> mode = std::nullopt);
    // Appends bytes to the temporary.
    Result<> write(std::string_view bytes);
    // The temporary's descriptor and name while it is there; -1 and "" else.
    int fd() const { return descriptor; }
    const std::string& temporary() const { return temporaryPath; }
    // Syncs the temporary, renames it over the target and syncs the folder.
    Result<> commit(Durability durability = Durability::Synced);
    // The same, but only where no file called name (in the target's folder)
    // is there yet: taken is then set and the temporary kept for another try.
    Result<> commitAsNew(const std::string& name, bool& taken);
    // Removes the temporary; the target stays as it was.
    void abandon();

private:
    Result<> sync(Durability durability);
    // Abandons the replacement, failing with reason for its target.
    Unexpected<Failure> abandonFor(const std::string& reason);

    std::string target;
    std::string temporaryPath;
    int descriptor = -1;
};

// Replaces target with bytes as a whole, as above.
Result<> replaceFile(const std::string& target, std::string_view bytes, Durability durability = Durability::Synced,
                     std::optional<mode_t> mode = std::nullopt);

// Creates target with bytes as a whole, never over anything already there
// (a file, a folder or a link): "cannot write TARGET: File exists" then.
Result<> createFile(const std::string& target, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);
