/*
 * Assembles a release folder and its tar.gz, and puts both in place only once they are complete.
 * writeRelease() makes a staging folder inside the output folder, has it filled with the player,
 * libraries, demo and README, archives it with tar, then renames folder and archive to their final
 * names. The first failure is carried along in a Result, later steps are skipped, and the staging
 * folder is removed either way. The release name becomes a file name, a tar argument and the
 * player's name, so checkReleaseName() has to accept it beforehand.
 */
#include "releaseFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "demoFiles.h"
#include "glibcVersion.h"
#include "replaceFile.h"

namespace fs = std::filesystem;

// Handed to posix_spawnp, so that tar runs with this program's environment.
extern char** environ;

namespace {
const char* const DEMO_FOLDER = "data";  // the player looks for this name beside itself

std::string lengthText(double seconds)
{
    // Rounded up to a whole second: 61.2 becomes 62 and prints as 1:02. There is no hours field,
    // so 3600 prints as 60:00.
    const long whole = std::lround(std::ceil(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Needs the finished check for the length and the scan of the filled folder for glibc, so it can
// only run once the binaries are copied.
std::string readmeText(const ReleaseRequest& request, const DemoCheck& demo, const GlibcNeed& glibc)
{
    const std::string& name = request.name;
    std::ostringstream text;
    text
        << name << "\n"
        << std::string(name.size(), '=') << "\n\n"
        << "A demo, played by Kelvane's release player.\n\n"
        << "Start it:   ./" << name << "\n"
        << "            full screen on the primary monitor, at the monitor's current mode;\n"
        << "            it quits by itself at the end, and Esc quits sooner.\n"
        << "Length:     " << lengthText(demo.seconds) << " (minutes:seconds)\n\n"
        << "What it needs of the machine:\n"
        << "  - Linux on x86-64, with X11 (or XWayland)\n"
        << "  - OpenGL 4.1 core, from the graphics driver of any vendor\n"
        << "  - glibc " << glibc.major << "." << glibc.minor << " or later ("
        << distributionsWith(glibc.major, glibc.minor) << ")\n"
        << "  - sound through PulseAudio (or PipeWire's PulseAudio service) or ALSA; without either it plays silently\n"
        << "Every other library it uses is in lib/. It needs no network, writes no file and runs from\n"
        << "read-only media as any user.\n\n"
        << "Options:\n"
        << request.playerHelp << "\n\n"
        << "What is in this folder:\n"
        << "  " << name << "    the player\n"
        << "  lib/    the libraries it brings along\n"
        << "  demo/   the demo: kelvane.toml, its shaders, its music and its .track files\n";
    return text.str();
}

// Adds up file lengths, not the disk blocks they occupy. A folder that cannot be opened counts as
// 0.
std::uint64_t bytesBelow(const fs::path& folder)
{
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            total += entry.file_size(error);
    return total;
}

// Runs tar with an argument vector, never through a shell.
Result<> runTar(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // The pointers borrow from arguments, which outlives the call. The cast only suits the C
    // signature; posix_spawnp does not change the strings.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The list has no count, so the null pointer is what ends it.
    argv.push_back(nullptr);
    pid_t child = 0;
    // Returns the error number itself instead of -1 with errno, hence the comparison with 0.
    if (posix_spawnp(&child, "tar", nullptr, nullptr, argv.data(), environ) != 0)
        return failed("cannot start tar");
    int status = 0;
    // A signal can interrupt the wait while tar is still running; giving up then would report a
    // failure and let the cleanup delete files under it.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return failed("cannot wait for tar");
    // A tar killed by a signal has no exit status, so WIFEXITED is asked first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failed("tar failed making the archive");
    return {};
}

// Fills the staging folder.
Result<> fillFolder(const ReleaseRequest& request, const DemoCheck& demo, const fs::path& folder)
{
    // The player takes the release's own name here, which is why that name may not clash with the
    // other entries in the folder.
    Result<> copied = copyFile(request.runtime + "/kelvane-player", folder / request.name, RUNNABLE_BY_ALL);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(request.runtime + "/lib", error))
        if (copied)
            copied = copyFile(entry.path().string(), folder / "lib" / entry.path().filename(), READABLE_BY_ALL);
    if (error)
        return failed("cannot read the player's libraries in " + request.runtime + "/lib: " + error.message());
    if (!copied)
        return copied;
    copied = copyDemoFiles(demo, request.resRoot, (folder / DEMO_FOLDER).string(),
                           "Written by kelvane-release: the demo as this release plays it.");
    if (!copied)
        return copied;

    // Scans the copies, so the player and its libraries must already be in the folder, and the
    // README that quotes the result has to come after.
    const Result<GlibcNeed> glibc = newestGlibcNeeded(folder.string());
    if (!glibc)
        return failed(glibc.error());
    if (Result<> written = replaceFile((folder / "README.txt").string(), readmeText(request, demo, *glibc)); !written)
        return written;
    // New folders get their mode from the umask. Under 077 they would be closed to other users,
    // and tar would record that mode in the archive.
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_directory(error))
            fs::permissions(entry.path(), RUNNABLE_BY_ALL, error);
    // The iterator yields what is below the folder but not the folder itself.
    fs::permissions(folder, RUNNABLE_BY_ALL, error);
    return {};
}
}

Result<> checkReleaseName(const std::string& name)
{
    // The empty name has to be refused first, as name.front() further down is undefined on an
    // empty string.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return failed("--name: '" + name + "' is not a plain file name");
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return failed("--name: control characters cannot name a release");
    // The player shares its folder with these.
    for (const char* own : {"data", "lib", "README.txt"})
        if (name == own)
            return failed("--name: '" + name + "' is the name of the release's own "
                          + (name == "lib"        ? "libraries"
                                 : name == "data" ? "demo files"
                                                  : "README")
                          + ": choose another");
    if (name.front() == '-')
        return failed("--name: '" + name + "' starts with '-', and would read as an option");
    return {};
}

Result<ReleaseSizes> writeRelease(const ReleaseRequest& request, const DemoCheck& demo)
{
    const fs::path out(request.out);
    const fs::path folder = out / request.name;
    const fs::path archive = out / (request.name + ".tar.gz");
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link under either name counts as
    // taken. This early look spares the work; the renames at the end are what settle it.
    for (const fs::path& taken : {folder, archive})
        if (fs::symlink_status(taken, error).type() != fs::file_type::not_found)
            return failed(taken.string() + " already exists: a release is never replaced (choose another --name)");
    if (!fs::is_directory(out, error))
        return failed("--out: " + request.out + " is not a folder");

    // Made under a temporary name, so no half-made release ever stands under its own.
    const fs::path staging = out / ("." + request.name + ".partial-" + std::to_string(getpid()));
    // Clears what an interrupted run with the same process id may have left; a folder that is not
    // there is no error.
    fs::remove_all(staging, error);
    fs::create_directory(staging, error);
    if (error)
        return failed("cannot make a folder in " + request.out + ": " + error.message());
    // Staged under its final name, so that the archive unpacks to NAME/ and not to the temporary
    // name.
    const fs::path stagedRelease = staging / request.name;
    fs::create_directory(stagedRelease, error);
    // From here on a failure is kept in made instead of returned, so that the staging folder is
    // still removed below.
    Result<> made = error ? failed("cannot make " + stagedRelease.string()) : fillFolder(request, demo, stagedRelease);

    const fs::path stagedArchive = staging / (request.name + ".tar.gz");
    if (made)
        made = runTar({"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-C", staging.string(),
                       "-czf", stagedArchive.string(), request.name});
    ReleaseSizes sizes;
    if (made) {
        // Measured before the renames, after which the staged paths no longer exist.
        sizes.folderBytes = bytesBelow(stagedRelease);
        sizes.libraryBytes = bytesBelow(stagedRelease / "lib");
        sizes.archiveBytes = fs::file_size(stagedArchive, error);
        // renameat2's no-replace: a release that appeared meanwhile stays as it is.
        if (renameat2(AT_FDCWD, stagedRelease.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0)
            made = failed(folder.string() + " cannot be placed: " + std::strerror(errno));
        else if (renameat2(AT_FDCWD, stagedArchive.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) != 0)
            made = failed(archive.string() + " cannot be placed: " + std::strerror(errno));
    }
    // Runs on success too, when the renames have emptied the staging folder. Its error is ignored,
    // so made alone decides the result.
    fs::remove_all(staging, error);
    if (!made)
        return failed(made.error());
    return sizes;
}
