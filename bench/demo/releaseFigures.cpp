// A party release of the demo in the working folder (run it from demo/
// through tools/with-display): how long kelvane-release takes, how big the
// release is (folder, archive, and of the folder the libraries it carries),
// and the release's player's start to first picture beside the runner's, in
// one run, alternating, each program's second start counted (Mesa's shader
// cache is then warm for both, as on every showing after the first).
#include <cstdio>
#include <filesystem>
#include <string>

#include "process.h"
#include "screenWatch.h"
#include "xDisplay.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
std::uintmax_t bytesBelow(const fs::path& folder)
{
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// Start to first picture of a full-screen program with this window title; -1 when none came.
double startToPicture(const std::vector<std::string>& argv, const std::string& title, const std::string& folder,
                      const std::string& shaderCache)
{
    ScreenWatch watch;
    if (!watch.ok())
        return -1.0;
    // The screen must be empty before the start, or the last program's picture counts.
    waitForScreen([](const Screenshot& s) { return s.nonBlackCount() == 0; }, 10s);
    const auto start = Clock::now();
    Process program(argv, {folder, {{"SDL_AUDIODRIVER", "dummy"}, {"MESA_SHADER_CACHE_DIR", shaderCache}}});
    const double window = timeUntil(start, [&] { return watch.showsWindow(title); });
    const double picture = window < 0.0 ? -1.0 : timeUntil(start, [&] { return watch.showsPicture(); });
    xdotool("key Escape");
    if (program.waitForExit(30s) != 0)
        std::fprintf(stderr, "%s did not end well:\n%s", argv[0].c_str(), program.standardError().c_str());
    return picture;
}
}

int main()
{
    TempDir out;
    const auto start = Clock::now();
    const ProgramRun made = runHeadless({RELEASE_BINARY, "--name", "demo", "--out", out.path()}, ".", 600s);
    const double releaseSeconds = millisecondsSince(start) / 1000.0;
    if (made.status != 0) {
        std::fprintf(stderr, "kelvane-release failed:\n%s", made.err.c_str());
        return 1;
    }
    const fs::path folder = out.file("demo");
    std::printf("kelvane-release:         %8.2f s\n", releaseSeconds);
    std::printf("release folder:          %8.1f MB\n", bytesBelow(folder) / 1e6);
    std::printf("  of it libraries:       %8.1f MB\n", bytesBelow(folder / "lib") / 1e6);
    std::printf("release archive:         %8.1f MB\n", fs::file_size(out.file("demo.tar.gz")) / 1e6);

    TempDir cache;
    const std::string player = (folder / "demo").string();
    double runner = -1.0;
    double played = -1.0;
    for (int run = 0; run < 2; ++run) {
        runner = startToPicture({KELVANE_BINARY}, "Kelvane", ".", cache.path());
        played = startToPicture({player}, "demo", "/", cache.path());
    }
    std::printf("runner to first picture: %8.0f ms\n", runner);
    std::printf("player to first picture: %8.0f ms\n", played);
    return runner < 0.0 || played < 0.0 ? 1 : 0;
}
