/*
 * Runs a program with posix_spawnp and collects its output, errors and exit status into a
 * ProgramRun. runProgram gives the child a pipe and a temporary file as its streams, drains the
 * pipe to its end, then waits for the child and reads the file back. A failed start closes both
 * and returns the system's words.
 */
#include "programRun.h"

#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace {
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}
}  // namespace

Result<ProgramRun> runProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return failed(std::strerror(errno));
    FILE* err = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (err)
        posix_spawn_file_actions_adddup2(&actions, fileno(err), STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end is open, reading out[0] would never reach its end.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        if (err)
            std::fclose(err);
        return failed(std::strerror(spawned));
    }
    ProgramRun ran;
    ran.out = readAll(out[0]);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by signal 9 gives 128 + 9 = 137.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (err) {
        // The child wrote through the same file offset, which now stands past its text.
        std::rewind(err);
        ran.err = readAll(fileno(err));
        std::fclose(err);
    }
    return ran;
}
