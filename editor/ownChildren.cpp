#include "ownChildren.h"

#include <sys/wait.h>

#include <cerrno>

void OwnChildren::ended(pid_t pid, int status)
{
    ends[pid] = status;
}

std::optional<int> OwnChildren::end(pid_t pid, bool wait)
{
    if (auto kept = ends.find(pid); kept != ends.end()) {
        int status = kept->second;
        ends.erase(kept);
        running.erase(pid);
        return status;
    }
    int status = 0;
    pid_t got;
    do
        got = waitpid(pid, &status, wait ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return std::nullopt;
    running.erase(pid);
    // ECHILD with no end kept: it was never ours to wait for; call it ended.
    return got == pid ? status : 0;
}
