#include "processPolicy.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {
constexpr const char* KERNEL_MODE = "/sys/kernel/mm/transparent_hugepage/enabled";
constexpr const char* TUNABLES = "GLIBC_TUNABLES";
constexpr const char* HUGE_PAGES = "glibc.malloc.hugetlb";

// Whether the kernel gives transparent huge pages only to memory that asks:
// its mode reads "always [madvise] never". In "always" every large
// allocation has them already; in "never" asking changes nothing.
bool onRequestOnly()
{
    std::ifstream mode(KERNEL_MODE);
    std::string line;
    return std::getline(mode, line) && line.find("[madvise]") != std::string::npos;
}
}  // namespace

void restartWithHugePages(char** argv)
{
    const char* tunables = std::getenv(TUNABLES);
    const std::string set = tunables ? tunables : "";
    if (set.find(HUGE_PAGES) != std::string::npos || !onRequestOnly())
        return;
    const std::string wanted = std::string(HUGE_PAGES) + "=1";
    if (setenv(TUNABLES, set.empty() ? wanted.c_str() : (set + ":" + wanted).c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Not started anew: the run goes on without huge pages, and with the
    // environment its children would have had.
    if (tunables)
        setenv(TUNABLES, set.c_str(), 1);
    else
        unsetenv(TUNABLES);
}

void keepTransparentHugePagesOff()
{
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}
