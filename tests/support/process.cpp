/*
 * Starts child programs with fork and exec, waits for them by polling, and gives tests helpers for
 * shell commands, temporary folders and text. A Process sends its child's output to two temporary
 * files rather than pipes, so the child cannot block on a full pipe and the output can be read
 * while it runs or afterwards. waitForExit collects the child's status and keeps it; running, the
 * destructor and runHeadless rely on that.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

namespace {
std::string tempName(const char* pattern)
{
    // mkstemp writes the final name into this string and creates the file. The file must stay,
    // because the child opens it without O_CREAT.
    std::string name = (std::filesystem::temp_directory_path() / pattern).string();
    int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return name;
}
}

Process::Process(const std::vector<std::string>& argv, const Options& options)
    : outPath(tempName("kelvane-out-XXXXXX")), errPath(tempName("kelvane-err-XXXXXX"))
{
    // Built before the fork so that the child need not allocate for it. The pointers refer to
    // argv's own strings, and execv needs the null at the end.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The parent returns here, and so does a failed fork: pid is then -1, which waitForExit and
    // running take as nothing to wait for.
    pid = fork();
    if (pid != 0)
        return;
    // Child: only async-signal-safe work from here, then exec.
    int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(devNull, 0);
    // Changing folder comes before execv, so a relative program path is looked up from the new
    // folder. _exit skips the exit handlers and stdio buffers inherited from the test process.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
        _exit(126);
    // Variables not listed here are inherited; an entry without a value removes its variable.
    for (const auto& [name, value] : options.environment) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    execv(args[0], args.data());
    _exit(127);
}

Process::~Process()
{
    // A child that has ended but is not yet collected keeps its pid, so the signal cannot reach an
    // unrelated process. The wait after it collects the killed child.
    if (running()) {
        kill(pid, SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
}

std::optional<int> Process::waitForExit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Once a status is stored, later calls return it at once. The child is checked before the
    // deadline, so a timeout of 0 still makes one check; running depends on this.
    while (!exitStatus && pid > 0) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus;
}

bool Process::running()
{
    return pid > 0 && !waitForExit(std::chrono::milliseconds(0));
}

std::string Process::standardOutput() const
{
    return readFile(outPath);
}

std::string Process::standardError() const
{
    return readFile(errPath);
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reads the whole file at least once, even with a timeout of 0. It does not notice the child
    // ending, so text that never comes costs the full timeout.
    do {
        if (standardOutput().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

Process::Options headless(const std::string& folder)
{
    return {folder, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}};
}

ProgramRun runHeadless(const std::vector<std::string>& argv, const std::string& folder,
                       std::chrono::milliseconds timeout)
{
    Process process(argv, headless(folder));
    const std::optional<int> status = process.waitForExit(timeout);
    // -1 marks a run without a status, since exit codes lie between 0 and 255. After a timeout the
    // output is what was written so far, and the destructor then kills the program.
    return {status.value_or(-1), process.standardOutput(), process.standardError()};
}

ProgramRun runHeadless(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                       std::chrono::milliseconds timeout)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runHeadless(argv, folder, timeout);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it gets a last try after the deadline: with 100
    // ms and an interval of 30, instant tests run at 0, 30, 60, 90 and 120.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

bool waitForLaterFileTime(const std::string& path, std::chrono::milliseconds timeout)
{
    // Waits until a file written now would get a strictly later time than path has; file times can
    // advance in coarse steps, so two quick writes may share one. With no file at path there is
    // nothing to wait for.
    struct stat saved {};
    if (stat(path.c_str(), &saved) != 0)
        return true;
    // A file of our own beside it, on the same file system and so on the same clock.
    std::string probe = std::filesystem::path(path).replace_filename(".clock-XXXXXX").string();
    int fd = mkstemp(probe.data());
    if (fd < 0)
        return false;
    auto later = [&] {
        struct stat now {};
        // futimens with a null pointer stamps the probe with the current time. Seconds are
        // compared first, nanoseconds only when they are equal.
        return futimens(fd, nullptr) == 0 && fstat(fd, &now) == 0
            && std::tie(now.st_mtim.tv_sec, now.st_mtim.tv_nsec)
            > std::tie(saved.st_mtim.tv_sec, saved.st_mtim.tv_nsec);
    };
    const bool passed = waitUntil(later, timeout);
    close(fd);
    std::remove(probe.c_str());
    return passed;
}

std::string runCommand(const std::string& commandLine)
{
    std::string output;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    // Appending by count keeps zero bytes, which raw pictures and sound contain. The command's
    // exit status is dropped.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

std::string foreignLines(const std::string& text, const std::vector<std::string>& prefixes)
{
    std::string foreign;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A line counts as own only if a prefix stands at its very start; with no prefixes every
        // line is foreign.
        bool own = false;
        for (const std::string& prefix : prefixes)
            own = own || line.rfind(prefix, 0) == 0;
        if (!own)
            foreign += line + "\n";
    }
    return foreign;
}

std::string processStatus(int pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The colon keeps "Cpus_allowed" from matching "Cpus_allowed_list". A process that is gone
    // gives an empty string, like an unknown field.
    const std::string key = field + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", key.size());
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "";
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    // If this fails, dir stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()))
        dir = pattern;
}

TempDir::~TempDir()
{
    if (!dir.empty()) {
        std::error_code ignored;
        // Gives the owner access again in case a test took it away, since removing entries needs
        // write permission on the folder.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir, ignored);
    }
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // \' and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines in between are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
    // "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
