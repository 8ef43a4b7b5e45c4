// Start-up time and peak memory of the real runner, measured from outside as
// a user sees them: from process start to the window, and to the first
// picture on screen; then the runner's peak resident memory after it has
// played for a while, and in the same run that of a bare full-screen window
// with one HDR target (bareWindow), so the runner's own memory shows as the
// difference. Run it from the folder the demo should run in (e.g. demo/)
// through tools/with-display.
//
// Mesa keeps compiled shaders in an on-disk cache, and a program it finds
// there costs far less memory to build than one it compiles anew. So every
// program here runs on a cache of its own, empty at the start: the runner's
// first run pays the full compile, its second is what every later run costs,
// and the figures are the same whatever the user's cache holds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "process.h"
#include "screenWatch.h"
#include "xDisplay.h"

using namespace std::chrono_literals;

namespace {
// One figure of /proc/PID/status in KiB ("VmHWM:", the high-water mark of
// the resident memory; "RssAnon:" and "RssFile:", what is resident now of
// the process's own memory and of mapped files such as library code).
long statusKib(int pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

struct Memory {
    long peakKib = -1;
    long anonymousKib = -1;
    long fileKib = -1;
};

Memory memoryOf(int pid)
{
    return {statusKib(pid, "VmHWM:"), statusKib(pid, "RssAnon:"), statusKib(pid, "RssFile:")};
}

double mib(long kib)
{
    return kib / 1024.0;
}

struct RunnerRun {
    double toWindow = -1.0;
    double toPicture = -1.0;
    Memory memory;
    int status = -1;
};

RunnerRun runRunner(const std::string& shaderCache)
{
    RunnerRun run;
    ScreenWatch watch;
    if (!watch.ok()) {
        std::fprintf(stderr, "no display to watch\n");
        return run;
    }
    const auto start = Clock::now();
    Process runner({KELVANE_BINARY}, {".", {{"SDL_AUDIODRIVER", "dummy"}, {"MESA_SHADER_CACHE_DIR", shaderCache}}});
    run.toWindow = timeUntil(start, [&] { return watch.showsWindow("Kelvane"); });
    if (run.toWindow < 0.0) {
        std::fprintf(stderr, "the runner opened no window\n%s", runner.standardError().c_str());
        return run;
    }
    run.toPicture = timeUntil(start, [&] { return watch.showsPicture(); });
    xdotool("key p");  // let the music and the spectrum run, as in a real showing
    std::this_thread::sleep_for(10s);
    run.memory = memoryOf(runner.processId());
    xdotool("key Escape");
    const auto status = runner.waitForExit(10s);
    run.status = status ? *status : -1;
    if (run.status != 0)
        std::fprintf(stderr, "the runner ended with status %d\n%s%s", run.status, runner.standardOutput().c_str(),
                     runner.standardError().c_str());
    return run;
}

Memory bareWindowMemory(const std::string& shaderCache, bool withProgram)
{
    std::vector<std::string> argv{BARE_WINDOW_BINARY};
    if (withProgram)
        argv.push_back("--one-program");
    Process bare(argv, {".", {{"MESA_SHADER_CACHE_DIR", shaderCache}}});
    Memory memory;
    if (waitForWindow("Bare window", 30s)) {
        std::this_thread::sleep_for(3s);
        memory = memoryOf(bare.processId());
        xdotool("key Escape");
        bare.waitForExit(10s);
    }
    return memory;
}
}  // namespace

int main()
{
    TempDir shaderCache;
    const RunnerRun first = runRunner(shaderCache.path());
    const RunnerRun later = runRunner(shaderCache.path());
    const Memory bare = bareWindowMemory(shaderCache.path(), false);
    bareWindowMemory(shaderCache.path(), true);  // puts its program in the cache
    const Memory oneProgram = bareWindowMemory(shaderCache.path(), true);

    // A run that failed leaves no figure worth showing: the table then says
    // "not measured" instead of a difference against nothing.
    const bool measured = first.status == 0 && later.status == 0 && first.memory.peakKib > 0 && later.memory.peakKib > 0
        && bare.peakKib > 0 && oneProgram.peakKib > 0;
    if (!measured) {
        std::fprintf(stderr,
                     "not measured: a run failed (runner status %d and %d, peaks %ld and %ld KiB; bare "
                     "windows %ld and %ld KiB)\n",
                     first.status, later.status, first.memory.peakKib, later.memory.peakKib, bare.peakKib,
                     oneProgram.peakKib);
        return 1;
    }
    const Memory& runner = later.memory;
    std::printf("start to window:         %8.0f ms\n", later.toWindow);
    std::printf("start to first picture:  %8.0f ms\n", later.toPicture);
    std::printf("peak resident memory:    %8.1f MiB (after 10 s of playing)\n", mib(runner.peakKib));
    std::printf("bare window peak memory: %8.1f MiB (full-screen window, one HDR target)\n", mib(bare.peakKib));
    std::printf("runner's own memory:     %8.1f MiB (the difference)\n", mib(runner.peakKib - bare.peakKib));
    // Where the difference lies at the end: the process's own memory (the
    // music, the heap, the driver's compiled programs) and pages of mapped
    // library code that only the runner's work touched (the shader compiler).
    std::printf("  of it allocated:       %8.1f MiB (resident anonymous memory, runner less bare window)\n",
                mib(runner.anonymousKib - bare.anonymousKib));
    std::printf("  of it library code:    %8.1f MiB (resident file-backed memory, runner less bare window)\n",
                mib(runner.fileKib - bare.fileKib));
    // What the driver takes to build and run one trivial program, which any
    // program that draws through a shader pays before its own work.
    std::printf("a first shader program:  %8.1f MiB (the bare window drawing through one trivial program, less "
                "the bare window)\n",
                mib(oneProgram.peakKib - bare.peakKib));
    std::printf("first run's own memory:  %8.1f MiB (the same difference with the shader cache empty)\n",
                mib(first.memory.peakKib - bare.peakKib));
    return 0;
}
