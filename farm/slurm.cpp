/*
 * Runs Slurm's sbatch, scontrol and scancel and turns what they print into a job id, a map of
 * states or a one-line failure. Submitting, querying and cancelling each build an argument vector
 * and go through run(); a program that could not be run and one that ended with a nonzero status
 * are separate failures, the second worded from the last line of its complaint. The query cuts
 * scontrol's records apart with field and taskIndices, and the three predicates at the end sort
 * the state words it returns.
 */
#include "slurm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <cstring>
#include <set>
#include <sstream>

#include "programRun.h"
#include "wholeNumber.h"

namespace {
// Shared by run and checkSlurmCommand, so a check made beforehand and a real attempt fail in the
// same form.
Unexpected<Failure> notRun(const std::string& program, const std::string& why)
{
    return failed("cannot run " + program + ": " + why + " (is Slurm installed here?)");
}

// Runs argv[0] from PATH to its end, or says why it could not.
Result<ProgramRun> run(const std::vector<std::string>& argv)
{
    Result<ProgramRun> ran = runProgram(argv);
    // A nonzero exit status is no failure at this level: each caller tests status itself, because
    // queryJobs accepts one such case.
    if (!ran)
        return notRun(argv[0], ran.error().reason);
    return ran;
}

}

Result<> checkSlurmCommand(const std::string& program)
{
    // As posix_spawnp looks: each PATH entry in turn, an empty one the
    // working folder, and the system's default PATH when none is set.
    const char* path = std::getenv("PATH");
    const std::string entries = path ? path : "/bin:/usr/bin";
    int error = ENOENT;
    for (std::size_t start = 0;;) {
        // After the last colon find gives npos, which min turns into the end of the text. With
        // "/bin:" the first pass takes 0 to 4; the second starts at 5, the size, and yields the
        // empty entry behind the colon.
        const std::size_t end = std::min(entries.find(':', start), entries.size());
        const std::string folder = entries.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0)
                return {};
            // Remembered, not returned: a later entry may still hold a copy that can run. If none
            // does, the message speaks of permission instead of a missing file.
            error = EACCES;
        }
        if (end == entries.size())
            break;
        start = end + 1;
    }
    return notRun(program, std::strerror(error));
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
    // submitBatch compares with this exact text to learn that nothing was printed, so the two must
    // change together.
    return line.empty() ? "no message" : line;
}

std::string field(const std::string& record, const std::string& key)
{
    // The space before both record and tag makes the key match only as a whole word: JobId is not
    // found inside ArrayJobId, yet is found at the very start of the record.
    const std::string tag = " " + key + "=";
    const std::size_t at = (" " + record).find(tag);
    if (at == std::string::npos)
        return "";
    // The position counts in the padded copy, one character ahead of record, hence the minus 1.
    // For JobId in "JobId=12 JobState=RUNNING", at is 0 and the tag has 7 characters, so start is
    // 6 and the value "12".
    const std::size_t start = at + tag.size() - 1;
    const std::size_t end = record.find(' ', start);
    return record.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
        // Without a dash both reads take the whole part, so "5" runs from 5 to 5. A part that does
        // not read as numbers is skipped and the others still count.
        if (!readWholeNumber(whole.substr(0, dash), low)
            || !readWholeNumber(dash == std::string::npos ? whole : whole.substr(dash + 1), high))
            continue;
        for (int index = low; index <= high; ++index)
            indices.push_back(index);
    }
    return indices;
}
}

Result<std::string> submitBatch(const std::string& script, const BatchJob& job)
{
    // The order matters: sbatch takes its own options only before the script's name and hands what
    // follows it to the script as arguments.
    std::vector<std::string> argv{"sbatch", "--parsable"};
    argv.insert(argv.end(), job.options.begin(), job.options.end());
    argv.push_back(script);
    argv.insert(argv.end(), job.command.begin(), job.command.end());
    const Result<ProgramRun> ran = run(argv);
    if (!ran)
        return failed(ran.error());
    if (ran->status != 0)
        return failed("sbatch refused the job: " + lastLine(ran->err));
    // --parsable prints "id" or "id;cluster".
    const std::string id = lastLine(ran->out).substr(0, lastLine(ran->out).find(';'));
    if (id.empty() || id == "no message")
        return failed("sbatch printed no job id");
    return id;
}

Result<SlurmStates> queryJobs(const std::vector<std::string>& jobIds)
{
    SlurmStates states;
    // Cut at the underscore and kept in a set, "1234_3" and "1234_7" cost one scontrol call for
    // 1234. The answer may therefore hold tasks the caller did not name.
    std::set<std::string> asked;
    for (const std::string& id : jobIds)
        asked.insert(id.substr(0, id.find('_')));
    for (const std::string& id : asked) {
        const Result<ProgramRun> ran = run({"scontrol", "--oneliner", "show", "job", id});
        if (!ran)
            return failed(ran.error());
        if (ran->status != 0) {
            // A job Slurm no longer remembers is not an error: it is long over.
            if (ran->err.find("Invalid job id") != std::string::npos)
                continue;
            // Any other refusal drops the states gathered so far, so a caller gets no partial map.
            return failed("scontrol cannot show job " + id + ": " + lastLine(ran->err));
        }
        std::istringstream records(ran->out);
        for (std::string record; std::getline(records, record);) {
            const std::string state = field(record, "JobState");
            const std::string arrayJob = field(record, "ArrayJobId");
            if (arrayJob.empty()) {
                states[field(record, "JobId")] = state;
                continue;
            }
            // One record can stand for several tasks: ArrayTaskId "0-3" under array job 1234 gives
            // the same state to 1234_0 through 1234_3.
            for (int index : taskIndices(field(record, "ArrayTaskId")))
                states[arrayJob + "_" + std::to_string(index)] = state;
        }
    }
    return states;
}

Result<> cancelJobs(const std::vector<std::string>& jobIds)
{
    std::vector<std::string> argv{"scancel"};
    argv.insert(argv.end(), jobIds.begin(), jobIds.end());
    const Result<ProgramRun> ran = run(argv);
    if (!ran)
        return failed(ran.error());
    if (ran->status != 0)
        return failed("scancel refused: " + lastLine(ran->err));
    return {};
}

bool failedState(const std::string& state)
{
    // Words must match exactly. COMPLETED is in none of the three predicates, and neither is a
    // word they do not list, so false from all three does not by itself mean success.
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
