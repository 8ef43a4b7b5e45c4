/*
 * Reads the running program's path from the proc link, then tries the two candidate folders in
 * order and returns the first that is a directory.
 */
#include "resourceRoot.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

Result<std::string> ownExecutable()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return failed("cannot find this program's own file /proc/self/exe: " + error.message());
    return self.string();
}

Result<std::string> findResourceRoot()
{
    const Result<std::string> executable = ownExecutable();
    if (!executable)
        return executable;
    const fs::path self = *executable;
    std::error_code error;
    // KELVANE_INSTALLED_RES is where the build installs res/, relative to where it installs the programs.
    const fs::path beside = self.parent_path() / "res";
    // Normalised as text alone, without touching the disk: from /usr/bin, ../share/kelvane/res
    // becomes /usr/share/kelvane/res, readable in the failure below even when nothing is there.
    const fs::path installed = (self.parent_path() / KELVANE_INSTALLED_RES).lexically_normal();
    for (const fs::path& place : {beside, installed}) {
        // A place that cannot be examined counts as absent, but once a folder is found, failing to
        // resolve it ends the search.
        if (!fs::is_directory(place, error))
            continue;
        const fs::path found = fs::canonical(place, error);
        if (error)
            return failed("cannot read the resources " + place.string() + ": " + error.message());
        return found.string() + "/";
    }
    return failed("cannot find the resources (shaders and music): neither " + beside.string() + " nor "
                  + installed.string() + " is a folder");
}
