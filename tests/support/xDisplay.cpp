#include "xDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "process.h"

size_t Screenshot::nonBlackCount() const
{
    size_t count = 0;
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
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p)};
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
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return WindowInfo{window, x, y, attributes.width, attributes.height};
}
}

std::optional<WindowInfo> waitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        std::istringstream ids(runCommand("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
        unsigned long id = 0;
        if (ids >> id) {
            Display* display = XOpenDisplay(nullptr);
            if (display) {
                auto info = geometryOf(display, id);
                XCloseDisplay(display);
                if (info)
                    return info;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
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
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                shot.pixels[static_cast<size_t>(y) * shot.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

int xdotool(const std::string& arguments)
{
    int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
