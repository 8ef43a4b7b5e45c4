#pragma once

#include <chrono>
#include <cstdint>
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
    bool savePpm(const std::string& path) const;
};

// Waits for a mapped window with exactly this title.
std::optional<WindowInfo> waitForWindow(const std::string& title, std::chrono::milliseconds timeout);
Screenshot grabScreen();
// xdotool arguments, e.g. "key Escape" or "mousemove 10 20"; returns its exit status.
int xdotool(const std::string& arguments);
