#include "slurm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <string_view>
#include <cstring>
#include <set>
#include <sstream>

extern char** environ;

namespace {
std::string whyNotRun(const std::string& program, int error)
{
    return "cannot run " + program + ": " + std::strerror(error) + " (is Slurm installed here?)";
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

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

// Runs argv[0] from PATH with its output collected; standard error goes to
// a file so neither pipe can fill while the other is read.
std::string run(const std::vector<std::string>& argv, Ran& ran)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "cannot run " + argv[0] + ": " + std::strerror(errno);
    FILE* err = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (err)
        posix_spawn_file_actions_adddup2(&actions, fileno(err), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        if (err)
            std::fclose(err);
        return whyNotRun(argv[0], spawned);
    }
    ran.out = readAll(out[0]);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (err) {
        std::rewind(err);
        ran.err = readAll(fileno(err));
        std::fclose(err);
    }
    return "";
}

}

std::string checkSlurmCommand(const std::string& program)
{
    // As posix_spawnp looks: each PATH entry in turn, an empty one the
    // working folder, and the system's default PATH when none is set.
    const char* path = std::getenv("PATH");
    const std::string entries = path ? path : "/bin:/usr/bin";
    int error = ENOENT;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(entries.find(':', start), entries.size());
        const std::string folder = entries.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0)
                return "";
            error = EACCES;
        }
        if (end == entries.size())
            break;
        start = end + 1;
    }
    return whyNotRun(program, error);
}

namespace {
// The program's last line of complaint, for one line of ours.
std::string lastLine(const std::string& text)
{
    std::string line;
    std::istringstream in(text);
    for (std::string each; std::getline(in, each);)
        if (!each.empty())
            line = each;
    return line.empty() ? "no message" : line;
}

std::string field(const std::string& record, const std::string& key)
{
    const std::string tag = " " + key + "=";
    const std::size_t at = (" " + record).find(tag);
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + tag.size() - 1;
    const std::size_t end = record.find(' ', start);
    return record.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool parseIndex(std::string_view text, int& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The task indices of "0-3", "1,5,7-9" or "0-15%4".
std::vector<int> taskIndices(const std::string& text)
{
    std::vector<int> indices;
    std::istringstream in(text.substr(0, text.find('%')));
    for (std::string part; std::getline(in, part, ',');) {
        const std::size_t dash = part.find('-');
        const std::string_view whole(part);
        int low = 0;
        int high = 0;
        if (!parseIndex(whole.substr(0, dash), low)
            || !parseIndex(dash == std::string::npos ? whole : whole.substr(dash + 1), high))
            continue;
        for (int index = low; index <= high; ++index)
            indices.push_back(index);
    }
    return indices;
}
}

std::string submitBatch(const std::string& script, const BatchJob& job, std::string& id)
{
    std::vector<std::string> argv{"sbatch", "--parsable"};
    argv.insert(argv.end(), job.options.begin(), job.options.end());
    argv.push_back(script);
    argv.insert(argv.end(), job.command.begin(), job.command.end());
    Ran ran;
    const std::string why = run(argv, ran);
    if (!why.empty())
        return why;
    if (ran.status != 0)
        return "sbatch refused the job: " + lastLine(ran.err);
    // --parsable prints "id" or "id;cluster".
    id = lastLine(ran.out).substr(0, lastLine(ran.out).find(';'));
    return id.empty() || id == "no message" ? "sbatch printed no job id" : "";
}

std::string queryJobs(const std::vector<std::string>& jobIds, SlurmStates& states)
{
    std::set<std::string> asked;
    for (const std::string& id : jobIds)
        asked.insert(id.substr(0, id.find('_')));
    for (const std::string& id : asked) {
        Ran ran;
        const std::string why = run({"scontrol", "--oneliner", "show", "job", id}, ran);
        if (!why.empty())
            return why;
        if (ran.status != 0) {
            // A job Slurm no longer remembers is not an error: it is long over.
            if (ran.err.find("Invalid job id") != std::string::npos)
                continue;
            return "scontrol cannot show job " + id + ": " + lastLine(ran.err);
        }
        std::istringstream records(ran.out);
        for (std::string record; std::getline(records, record);) {
            const std::string state = field(record, "JobState");
            const std::string arrayJob = field(record, "ArrayJobId");
            if (arrayJob.empty()) {
                states[field(record, "JobId")] = state;
                continue;
            }
            for (int index : taskIndices(field(record, "ArrayTaskId")))
                states[arrayJob + "_" + std::to_string(index)] = state;
        }
    }
    return "";
}

std::string cancelJobs(const std::vector<std::string>& jobIds)
{
    std::vector<std::string> argv{"scancel"};
    argv.insert(argv.end(), jobIds.begin(), jobIds.end());
    Ran ran;
    const std::string why = run(argv, ran);
    if (!why.empty())
        return why;
    return ran.status == 0 ? "" : "scancel refused: " + lastLine(ran.err);
}

bool failedState(const std::string& state)
{
    static const std::set<std::string> FAILED = {"FAILED",    "CANCELLED", "TIMEOUT",  "OUT_OF_MEMORY", "NODE_FAIL",
                                                 "PREEMPTED", "BOOT_FAIL", "DEADLINE", "SPECIAL_EXIT"};
    return FAILED.count(state) != 0;
}

bool runningState(const std::string& state)
{
    return state == "RUNNING" || state == "COMPLETING" || state == "CONFIGURING" || state == "STAGE_OUT"
        || state == "SUSPENDED";
}

bool pendingState(const std::string& state)
{
    return state == "PENDING" || state == "REQUEUED" || state == "REQUEUE_HOLD" || state == "REQUEUE_FED"
        || state == "RESIZING";
}
