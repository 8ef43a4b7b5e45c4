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
constexpr const char* FORMAT = "kelvane-farm-files 1";
// A demo is a few dozen files; the list of them stays far below this.
constexpr std::size_t MOST_LIST_BYTES = 1 << 20;
// A file saved over and over while the copy is made: the render is not
// started from a project that never holds still.
constexpr int COPY_ATTEMPTS = 3;

std::string fingerprintOf(const std::string& path, FileFingerprint& print)
{
    std::string why;
    const int fd = openRegularFile(path, why);
    if (fd < 0)
        return path + ": " + why;
    print = {path, 0, 14695981039346656037ull};
    char buffer[1 << 16];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            close(fd);
            return path + ": " + why;
        }
        for (ssize_t i = 0; i < got; ++i)
            print.hash = (print.hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        print.bytes += static_cast<std::uint64_t>(got);
    }
    close(fd);
    return "";
}

// The demo's files and their fingerprints as the working folder holds them now.
std::string fingerprintDemo(const DemoFiles& demo, std::vector<FileFingerprint>& prints)
{
    prints.clear();
    for (const std::string& file : demo.all()) {
        if (file.find('\n') != std::string::npos)
            return "a file name with a line break cannot be written in the render's list: " + file;
        FileFingerprint print;
        const std::string why = fingerprintOf(file, print);
        if (!why.empty())
            return why;
        prints.push_back(print);
    }
    return "";
}

std::string writeList(const std::string& listFile, const std::vector<FileFingerprint>& prints)
{
    std::ostringstream text;
    text << FORMAT << "\n";
    for (const FileFingerprint& print : prints) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%" PRIu64 " %016" PRIx64 " ", print.bytes, print.hash);
        text << numbers << print.path << "\n";
    }
    return replaceFile(listFile, text.str());
}

std::string readList(const std::string& listFile, std::vector<FileFingerprint>& prints)
{
    std::string text;
    const std::string why = readRegularFile(listFile, MOST_LIST_BYTES, text);
    if (!why.empty())
        return "cannot read " + listFile + ": " + why;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != FORMAT)
        return listFile + ":1: not a list of a render's files";
    for (int number = 2; std::getline(in, line); ++number) {
        FileFingerprint print;
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%" SCNu64 " %" SCNx64 " %n", &print.bytes, &print.hash, &pathAt) != 2
            || pathAt == 0 || static_cast<std::size_t>(pathAt) >= line.size())
            return listFile + ":" + std::to_string(number) + ": not a \"bytes hash path\" line";
        print.path = line.substr(static_cast<std::size_t>(pathAt));
        prints.push_back(print);
    }
    return "";
}

std::string firstProblem(const DemoFiles& demo)
{
    return demo.problems.empty() ? "" : demo.problems.front();
}
}

std::string snapshotDemo(const std::string& resRoot, const std::string& copyFolder, const std::string& listFile)
{
    const std::string partial = copyFolder + ".partial";
    std::error_code error;
    for (int attempt = 0; attempt < COPY_ATTEMPTS; ++attempt) {
        const DemoFiles before = gatherDemoFiles(resRoot);
        if (!firstProblem(before).empty())
            return firstProblem(before);
        std::vector<FileFingerprint> printsBefore;
        std::string why = fingerprintDemo(before, printsBefore);
        if (!why.empty())
            return why;
        fs::remove_all(partial, error);
        why = copyDemoFiles(before, resRoot, partial, "Written by kelvane-farm: the demo as this render draws it.");
        if (!why.empty()) {
            fs::remove_all(partial, error);
            return why;
        }
        // Unchanged from before the copy to after it: the copy holds what the
        // fingerprints say.
        const DemoFiles after = gatherDemoFiles(resRoot);
        std::vector<FileFingerprint> printsAfter;
        if (!firstProblem(after).empty() || !fingerprintDemo(after, printsAfter).empty()
            || after.project != before.project || printsAfter != printsBefore)
            continue;
        why = writeList(listFile, printsBefore);
        if (why.empty() && std::rename(partial.c_str(), copyFolder.c_str()) != 0)
            why = "cannot place the render's copy of the demo in " + copyFolder + ": " + std::strerror(errno);
        if (!why.empty())
            fs::remove_all(partial, error);
        return why;
    }
    fs::remove_all(partial, error);
    return "the project's files kept changing while the render's copy was made: save, then start again";
}

std::string changedFiles(const std::string& resRoot, const std::string& listFile, std::vector<std::string>& changed)
{
    std::vector<FileFingerprint> recorded;
    const std::string why = readList(listFile, recorded);
    if (!why.empty())
        return why;
    changed.clear();
    for (const FileFingerprint& then : recorded) {
        FileFingerprint now;
        if (!fingerprintOf(then.path, now).empty() || now != then)
            changed.push_back(then.path);
    }
    // The demo may read a file now that it did not then: a new include, a
    // track file written since, a kelvane.toml where the shipped demo played
    // (even one that does not read).
    const DemoFiles demo = gatherDemoFiles(resRoot);
    for (const std::string& file : demo.all()) {
        const bool known = std::any_of(recorded.begin(), recorded.end(),
                                       [&](const FileFingerprint& print) { return print.path == file; });
        if (!known)
            changed.push_back(file);
    }
    return "";
}
