#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programRun.h"

// A child process started for a test: its output goes to files so a test can
// read what it printed while it still runs, and it is killed if still alive
// when the test ends.
class Process {
public:
    struct Options {
        std::string workingDirectory;
        std::map<std::string, std::optional<std::string>> environment;  // nullopt removes a variable
    };

    Process(const std::vector<std::string>& argv, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid > 0; }
    int processId() const { return pid; }
    // The exit status, or nullopt if it did not end in time (killed by a signal counts as 128 + signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();
    std::string standardOutput() const;
    std::string standardError() const;
    // Waits until standard output contains the text.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    int pid = -1;
    std::optional<int> exitStatus;
    std::string outPath;
    std::string errPath;
};

// Options that start a program in the folder with no display to find, as on
// a render node: it must work headless.
Process::Options headless(const std::string& folder);

// The lines of what a program printed that start with none of the
// prefixes: what a library it links printed beside the program's own lines.
std::string foreignLines(const std::string& text, const std::vector<std::string>& prefixes);

// A field of /proc/PID/status as the kernel writes it after the colon
// ("THP_enabled" gives "1" or "0"); empty when the process or the field is not there.
std::string processStatus(int pid, const std::string& field);

// Runs the program (argv[0] a path) headless in the folder to its end: its
// status is -1 when it did not end in time and was killed.
ProgramRun runHeadless(const std::vector<std::string>& argv, const std::string& folder,
                       std::chrono::milliseconds timeout);
// The same for a program (a path) and its arguments.
ProgramRun runHeadless(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                       std::chrono::milliseconds timeout);

// Checks the condition until it holds or the time is up, every `interval`
// (a condition that starts a program asks for a longer one); whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// Waits until a file written now would carry a later modification time than
// the file at this path has (at once when there is none there). File times
// advance with the kernel's clock tick, so a save right after a build can
// carry the very time the build recorded, and look unchanged.
bool waitForLaterFileTime(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a shell command line and returns its standard output.
std::string runCommand(const std::string& commandLine);
// One word of such a command line for the text, whatever quotes it holds.
std::string shellQuoted(const std::string& text);
// The text's lines, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// A fresh empty directory under the system temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
