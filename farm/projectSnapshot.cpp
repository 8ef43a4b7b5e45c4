/*
 * Makes a copy of the demo that is known to match its recorded fingerprints, and later tells which
 * files have moved away from them. snapshotDemo fingerprints the files, copies them, fingerprints
 * them again and accepts the copy only when both passes agree; the list is then written and the
 * copy renamed into place. changedFiles reads that list back, hashes the same paths afresh and
 * adds files the demo has begun to read since. The two calls share nothing in memory: the list
 * file is their only link, so writeList and readList must agree on its layout.
 */
#include "projectSnapshot.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "demoFiles.h"
#include "regularFile.h"
#include "replaceFile.h"

namespace fs = std::filesystem;

namespace {
// First line of the list, written by writeList and compared whole by readList: a list that begins
// with anything else is refused before an entry is parsed.
constexpr const char* FORMAT = "kelvane-farm-files 1";
// A demo is a few dozen files; the list of them stays far below this.
constexpr std::size_t MOST_LIST_BYTES = 1 << 20;
// A file saved over and over while the copy is made: the render is not
// started from a project that never holds still.
constexpr int COPY_ATTEMPTS = 3;

// Hashes the file in pieces of 64 KiB, so its size does not matter for memory. The size is counted
// from the bytes read, not asked of the file system, so size and hash describe the same reading.
// An empty file gives 0 bytes and the starting hash, cbf29ce484222325 in the list.
Result<FileFingerprint> fingerprintOf(const std::string& path)
{
    const Result<int> opened = openRegularFile(path);
    if (!opened)
        return failed(path + ": " + opened.error().reason);
    const int fd = *opened;
    FileFingerprint print{path, 0, 14695981039346656037ull};
    char buffer[1 << 16];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        // A signal that interrupts the read is no failure: the loop reads again from the same
        // place.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The reason is taken before close, which may set errno itself.
            const std::string why = std::strerror(errno);
            close(fd);
            return failed(path + ": " + why);
        }
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would flip the upper bits of the hash and make it differ between machines.
        for (ssize_t i = 0; i < got; ++i)
            print.hash = (print.hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        print.bytes += static_cast<std::uint64_t>(got);
    }
    close(fd);
    return print;
}

// The demo's files and their fingerprints as the working folder holds them now.
Result<std::vector<FileFingerprint>> fingerprintDemo(const DemoFiles& demo)
{
    std::vector<FileFingerprint> prints;
    for (const std::string& file : demo.all()) {
        // The list holds one file a line, so such a name would come back as two broken entries.
        if (file.find('\n') != std::string::npos)
            return failed("a file name with a line break cannot be written in the render's list: " + file);
        const Result<FileFingerprint> print = fingerprintOf(file);
        if (!print)
            return failed(print.error());
        prints.push_back(*print);
    }
    return prints;
}

Result<> writeList(const std::string& listFile, const std::vector<FileFingerprint>& prints)
{
    std::ostringstream text;
    text << FORMAT << "\n";
    for (const FileFingerprint& print : prints) {
        char numbers[64];
        // At most 20 digits, 16 hex digits, two spaces and the terminator: 39 bytes of the 64. The
        // path goes last and outside the buffer, so it may be of any length and contain spaces.
        std::snprintf(numbers, sizeof numbers, "%" PRIu64 " %016" PRIx64 " ", print.bytes, print.hash);
        text << numbers << print.path << "\n";
    }
    return replaceFile(listFile, text.str());
}

Result<std::vector<FileFingerprint>> readList(const std::string& listFile)
{
    const Result<std::string> text = readRegularFile(listFile, MOST_LIST_BYTES);
    if (!text)
        return failed("cannot read " + listFile + ": " + text.error().reason);
    std::istringstream in(*text);
    std::string line;
    if (!std::getline(in, line) || line != FORMAT)
        return failed("not a list of a render's files", SourcePlace{listFile, 1});
    std::vector<FileFingerprint> prints;
    for (int number = 2; std::getline(in, line); ++number) {
        FileFingerprint print;
        int pathAt = 0;
        // %n is not counted in sscanf's result, hence the 2. It stores where the path begins: in
        // "12 00000000000000ff a b.glsl" that is 20, and the rest of the line, space included, is
        // the path. A line that ends after the hash leaves pathAt at the line's end and is
        // refused.
        if (std::sscanf(line.c_str(), "%" SCNu64 " %" SCNx64 " %n", &print.bytes, &print.hash, &pathAt) != 2
            || pathAt == 0 || static_cast<std::size_t>(pathAt) >= line.size())
            return failed("not a \"bytes hash path\" line", SourcePlace{listFile, number});
        print.path = line.substr(static_cast<std::size_t>(pathAt));
        prints.push_back(print);
    }
    return prints;
}

// A gathered demo's first problem, as a failure.
Result<> gathered(const DemoFiles& demo)
{
    if (!demo.problems.empty())
        return failed(demo.problems.front());
    return {};
}
}

Result<> snapshotDemo(const std::string& resRoot, const std::string& copyFolder, const std::string& listFile)
{
    const std::string partial = copyFolder + ".partial";
    std::error_code error;
    // A failure before or during the copy ends the call at once; only a project that changed
    // around the copy leads to another attempt.
    for (int attempt = 0; attempt < COPY_ATTEMPTS; ++attempt) {
        const DemoFiles before = gatherDemoFiles(resRoot);
        if (Result<> whole = gathered(before); !whole)
            return whole;
        const Result<std::vector<FileFingerprint>> printsBefore = fingerprintDemo(before);
        if (!printsBefore)
            return failed(printsBefore.error());
        // Clears what an earlier attempt or a broken-off run left, so no stale file ends up in the
        // new copy. The error is not looked at: a folder that is not there is the usual case.
        fs::remove_all(partial, error);
        const Result<> copied
            = copyDemoFiles(before, resRoot, partial, "Written by kelvane-farm: the demo as this render draws it.");
        if (!copied) {
            fs::remove_all(partial, error);
            return copied;
        }
        // Unchanged from before the copy to after it: the copy holds what the
        // fingerprints say.
        const DemoFiles after = gatherDemoFiles(resRoot);
        if (!gathered(after) || after.project != before.project)
            continue;
        const Result<std::vector<FileFingerprint>> printsAfter = fingerprintDemo(after);
        // A file that cannot be read now counts as changed, as it may be in the middle of being
        // saved. Comparing the whole vectors also catches a file added, removed or read in another
        // order.
        if (!printsAfter || *printsAfter != *printsBefore)
            continue;
        // The list is written before the rename, so a copy under its final name has its list
        // already. The partial folder lies beside copyFolder, which lets one rename make the whole
        // copy appear.
        Result<> placed = writeList(listFile, *printsBefore);
        if (placed && std::rename(partial.c_str(), copyFolder.c_str()) != 0)
            placed
                = failed("cannot place the render's copy of the demo in " + copyFolder + ": " + std::strerror(errno));
        if (!placed)
            fs::remove_all(partial, error);
        return placed;
    }
    fs::remove_all(partial, error);
    return failed("the project's files kept changing while the render's copy was made: save, then start again");
}

Result<std::vector<std::string>> changedFiles(const std::string& resRoot, const std::string& listFile)
{
    const Result<std::vector<FileFingerprint>> recorded = readList(listFile);
    if (!recorded)
        return failed(recorded.error());
    std::vector<std::string> changed;
    for (const FileFingerprint& then : *recorded) {
        const Result<FileFingerprint> now = fingerprintOf(then.path);
        // A recorded file that is gone or unreadable gives no fingerprint and is listed like one
        // whose contents differ.
        if (!now || *now != then)
            changed.push_back(then.path);
    }
    // The demo may read a file now that it did not then: a new include, a
    // track file written since, a kelvane.toml where the shipped demo played
    // (even one that does not read).
    const DemoFiles demo = gatherDemoFiles(resRoot);
    for (const std::string& file : demo.all()) {
        // Compared by path alone: a recorded file with new contents was listed by the loop above
        // and must not appear twice.
        const bool known = std::any_of(recorded->begin(), recorded->end(),
                                       [&](const FileFingerprint& print) { return print.path == file; });
        if (!known)
            changed.push_back(file);
    }
    return changed;
}
