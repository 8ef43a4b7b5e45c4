#pragma once

// Watching the screen from a benchmark: a window and the first picture seen
// as soon as the X server has them. Shared by the figures that time a
// program's start.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The window and the picture seen as soon as the X server has them, through
// one connection kept open and asked every few milliseconds. The tests' way
// of looking (starting xdotool to find a window, and grabbing the whole
// screen pixel by pixel) took 50 to 150 ms a look while the runner kept
// both cores busy, and a start-up figure counted that time as the runner's.
class ScreenWatch {
public:
    ScreenWatch() : display(XOpenDisplay(nullptr)) {}
    ~ScreenWatch()
    {
        if (display)
            XCloseDisplay(display);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool ok() const { return display != nullptr; }

    // Whether a top-level window with exactly this title is on the screen.
    bool showsWindow(const std::string& title)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            return false;
        bool shown = false;
        for (unsigned i = 0; i < count && !shown; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display, children[i], &name) && name) {
                shown = title == name && XGetWindowAttributes(display, children[i], &attributes)
                    && attributes.map_state == IsViewable;
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return shown;
    }

    // Whether more than a tenth of the screen is not black, judged on every
    // 32nd row: whole rows, so a picture counts wherever it lies.
    bool showsPicture()
    {
        XWindowAttributes screen{};
        XGetWindowAttributes(display, DefaultRootWindow(display), &screen);
        long lit = 0, seen = 0;
        for (int y = ROW_STEP / 2; y < screen.height; y += ROW_STEP) {
            XImage* row = XGetImage(display, DefaultRootWindow(display), 0, y, static_cast<unsigned>(screen.width), 1,
                                    AllPlanes, ZPixmap);
            if (!row)
                return false;
            for (int x = 0; x < screen.width; ++x)
                lit += (XGetPixel(row, x, 0) & 0xFFFFFF) != 0;
            seen += screen.width;
            XDestroyImage(row);
        }
        return seen > 0 && lit > seen / 10;
    }

private:
    static constexpr int ROW_STEP = 32;
    Display* display;
};

// Asks look() every 2 ms until it says yes or 60 s have passed; the time of
// the asking that said yes in milliseconds since start, or -1.
template <typename Look> inline double timeUntil(Clock::time_point start, Look look)
{
    while (Clock::now() - start < std::chrono::seconds(60)) {
        const double askedAt = millisecondsSince(start);
        if (look())
            return askedAt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1.0;
}
