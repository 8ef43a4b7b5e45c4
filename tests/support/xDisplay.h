#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a person at the test display would see and do: windows found by title,
// the screen's pixels, and real input events sent with xdotool.
struct WindowInfo {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, top row first
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Number of pixels that are not pure black.
    size_t nonBlackCount() const;
    // More than half of the pixels are not pure black: a demo's picture is up.
    bool mostlyLit() const { return nonBlackCount() > pixels.size() / 2; }
    // The colour at the middle, or 0 for an empty screenshot.
    uint32_t centre() const { return width ? at(width / 2, height / 2) : 0; }
    bool savePpm(const std::string& path) const;
};

// Waits for a mapped window with exactly this title.
std::optional<WindowInfo> waitForWindow(const std::string& title, std::chrono::milliseconds timeout);
Screenshot grabScreen();
// Grabs the screen until a screenshot satisfies the condition or the time is
// up; returns the last one taken, for a failing test's message.
Screenshot waitForScreen(const std::function<bool(const Screenshot&)>& wanted, std::chrono::milliseconds timeout);
// Waits until the middle of the screen shows this colour (0xRRGGBB).
bool waitForCentre(uint32_t colour, std::chrono::milliseconds timeout);
// xdotool arguments, e.g. "key Escape" or "mousemove 10 20"; returns its exit status.
int xdotool(const std::string& arguments);

class Process;

// A virtual X server of the test's own (Xvfb, -noreset, no TCP), for tests
// that need another server than the test display: other options, a window
// manager. It takes the first display number from 150 on that holds neither a
// lock nor a socket, and the next one when another test's server took that
// first. Ended with SIGTERM, so that it removes its lock and socket itself;
// one that does not end in time is killed and its leftovers removed.
class PrivateDisplay {
public:
    PrivateDisplay(const std::string& screen, const std::vector<std::string>& serverOptions = {});
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or "" when no server could be started.
    const std::string& name() const { return displayName; }
    bool serving() const;

private:
    std::string displayName;
    int number = -1;
    std::unique_ptr<Process> server;
};
