#include "slurm.h"

#include "process.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}
}

bool slurmAvailable()
{
    const char* conf = std::getenv("SLURM_CONF");
    return conf && *conf && !runCommand("sinfo --noheader --format=%a 2>/dev/null").empty();
}

std::string slurmSubmit(const std::string& arguments)
{
    // --parsable prints "id" or "id;cluster".
    std::string printed = firstLine(runCommand("sbatch --parsable " + arguments));
    return printed.substr(0, printed.find(';'));
}

std::string slurmJobState(const std::string& jobId)
{
    // --array gives an array's tasks a line each, so "12_3" is found even
    // while its pending siblings are still shown as one record.
    return firstLine(runCommand("squeue --noheader --array --states=all --format=%T --jobs=" + jobId + " 2>/dev/null"));
}

std::string slurmAwaitState(const std::string& jobId, std::initializer_list<const char*> states,
                            std::chrono::milliseconds timeout)
{
    std::string state;
    waitUntil(
        [&] {
            state = slurmJobState(jobId);
            return std::any_of(states.begin(), states.end(), [&](const char* s) { return state == s; });
        },
        timeout, std::chrono::milliseconds(200));
    return state;
}

std::string slurmJobField(const std::string& jobId, const std::string& field)
{
    // --oneliner puts every Name=value of the record on one line, space-separated.
    std::string record = " " + firstLine(runCommand("scontrol --oneliner show job " + jobId + " 2>/dev/null"));
    size_t at = record.find(" " + field + "=");
    if (at == std::string::npos)
        return "";
    size_t begin = at + field.size() + 2;
    return record.substr(begin, record.find(' ', begin) - begin);
}
