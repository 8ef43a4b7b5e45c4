// How a long save shares the editor's time with its keys: 20,000 track files
// (an fsync each) written through the editor's own session, a slice at a time
// as its loop writes them. The longest slice is the longest a key waits.
//     editorSave [TRACKS]    (default 20000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editorLink.h"
#include "messages.h"
#include "process.h"
#include "session.h"
#include "trackStore.h"

using Clock = std::chrono::steady_clock;

namespace {
double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}
}

int main(int argc, char** argv)
{
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 20000;
    TempDir dir;
    std::filesystem::current_path(dir.path());
    Messages messages;
    const ReportsToMessages onScreen(messages);  // as the editor holds it
    TrackStore store("sync");
    EditorLink link;
    Session session(store, link);
    for (int i = 0; i < tracks; ++i)
        if (const Result<int> made = store.request("t" + std::to_string(i)); !made) {
            std::fprintf(stderr, "%s\n", made.error().reason.c_str());
            return 1;
        }

    std::vector<double> slices;
    auto start = Clock::now();
    if (!session.save())
        return 1;
    while (session.saving()) {
        auto before = Clock::now();
        session.serviceSave(Session::SAVE_SLICE);
        slices.push_back(milliseconds(Clock::now() - before));
    }
    double total = milliseconds(Clock::now() - start);
    if (!session.lastSaveWhole()) {
        std::fprintf(stderr, "the save failed: %s\n", messages.latest().c_str());
        return 1;
    }
    std::sort(slices.begin(), slices.end());
    std::printf("save of %d track files: %.0f ms in %zu slices\n", tracks, total, slices.size());
    std::printf("longest wait for a key: %.1f ms (median slice %.1f ms)\n", slices.back(), slices[slices.size() / 2]);
    return 0;
}
