/*
 * Drives and observes an X display for tests: windows are found through xdotool, pixels are read
 * from the root window through Xlib, and an Xvfb server can be run for one test alone. Each window
 * or screen query opens its own connection and closes it again, so no connection outlives a poll.
 * The waiting functions repeat these queries through waitUntil until one satisfies them.
 * PrivateDisplay owns its server process, probes it with xdpyinfo until it answers, and ends it in
 * the destructor.
 */
#include "xDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "process.h"

size_t Screenshot::nonBlackCount() const
{
    size_t count = 0;
    // The mask ignores the top byte, so 0xFF000000 still counts as black.
    for (uint32_t p : pixels)
        count += (p & 0xFFFFFF) != 0;
    return count;
}

bool Screenshot::savePpm(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (uint32_t p : pixels) {
        unsigned char rgb[3]
            = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    return std::fclose(f) == 0;
}

namespace {
std::optional<WindowInfo> geometryOf(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame; translating the window's own origin gives root coordinates.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return WindowInfo{window, x, y, attributes.width, attributes.height};
}
}

std::optional<WindowInfo> waitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    std::optional<WindowInfo> info;
    waitUntil(
        [&] {
            // The anchors make the pattern cover the whole title, so "demo" does not find "demo
            // 2". Of several matches, the first id printed is used.
            std::istringstream ids(runCommand("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
            unsigned long id = 0;
            if (!(ids >> id))
                return false;
            if (Display* display = XOpenDisplay(nullptr)) {
                info = geometryOf(display, id);
                XCloseDisplay(display);
            }
            // A window that is no longer viewable by now leaves info empty, and the next poll
            // searches again.
            return info.has_value();
        },
        timeout, std::chrono::milliseconds(50));
    return info;
}

Screenshot grabScreen()
{
    Screenshot shot;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return shot;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image) {
        shot.width = image->width;
        shot.height = image->height;
        shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
        // XGetPixel deals with the image's row padding and byte order; the mask leaves 0xRRGGBB,
        // as Screenshot promises.
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                shot.pixels[static_cast<size_t>(y) * shot.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

Screenshot waitForScreen(const std::function<bool(const Screenshot&)>& wanted, std::chrono::milliseconds timeout)
{
    // Grabbed before the wait, so there is a screenshot to return however short the timeout is.
    Screenshot shot = grabScreen();
    waitUntil(
        [&] {
            if (wanted(shot))
                return true;
            shot = grabScreen();
            return wanted(shot);
        },
        timeout, std::chrono::milliseconds(50));
    return shot;
}

bool waitForCentre(uint32_t colour, std::chrono::milliseconds timeout)
{
    // waitForScreen also returns a screenshot when time runs out, so the colour is compared once
    // more to tell the two apart.
    return waitForScreen([colour](const Screenshot& shot) { return shot.centre() == colour; }, timeout).centre()
        == colour;
}

int xdotool(const std::string& arguments)
{
    int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
    // system() returns a wait status, not an exit code; a shell ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
std::string lockFile(int number)
{
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

std::string socketFile(int number)
{
    return "/tmp/.X11-unix/X" + std::to_string(number);
}
}

PrivateDisplay::PrivateDisplay(const std::string& screen, const std::vector<std::string>& serverOptions)
{
    using namespace std::chrono_literals;
    // Tries the numbers 150 to 259. Assigning a new Process to server drops the one from the
    // previous number.
    for (int n = 150; n < 260 && !serving(); ++n) {
        if (std::filesystem::exists(lockFile(n)) || std::filesystem::exists(socketFile(n)))
            continue;
        number = n;
        displayName = ":" + std::to_string(n);
        // -noreset: a server resets when its last client leaves, and a client
        // connecting meanwhile (the real one, right after the probe) is refused.
        std::vector<std::string> argv{"/usr/bin/Xvfb", displayName, "-noreset", "-nolisten",
                                      "tcp",           "-screen",   "0",        screen};
        argv.insert(argv.end(), serverOptions.begin(), serverOptions.end());
        server = std::make_unique<Process>(argv, Process::Options{});
        // A loaded machine can take a while; only a server that ended gives the number up.
        for (int i = 0; i < 1200 && server->running() && !serving(); ++i)
            std::this_thread::sleep_for(50ms);
    }
    if (!serving())
        displayName.clear();
}

PrivateDisplay::~PrivateDisplay()
{
    if (!server)
        return;
    // Read before server is reset, because the lock file is compared with it afterwards.
    const int pid = server->processId();
    if (server->running()) {
        kill(pid, SIGTERM);
        server->waitForExit(std::chrono::seconds(10));
    }
    server.reset();  // kills one that did not end
    // A server that was killed leaves its lock (which names it) and its socket.
    std::FILE* lock = std::fopen(lockFile(number).c_str(), "r");
    int holder = 0;
    if (lock) {
        const bool named = std::fscanf(lock, "%d", &holder) == 1;
        std::fclose(lock);
        // Another server may have taken the number since, so the files go only when the lock still
        // names this server's process.
        if (named && holder == pid) {
            std::remove(lockFile(number).c_str());
            std::remove(socketFile(number).c_str());
        }
    }
}

bool PrivateDisplay::serving() const
{
    // Our own process must be running as well: a server of someone else's at the same number would
    // answer the probe too.
    return server && server->running()
        && runCommand("DISPLAY=" + displayName + " xdpyinfo >/dev/null 2>&1 && echo up") == "up\n";
}
