#pragma once

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

// A real OpenGL 4.1 core context on the test display (Xvfb with Mesa), for
// tests of classes that need one. The window is current while it lives.
class GlWindow {
public:
    explicit GlWindow(int width = 64, int height = 64, bool visible = false);
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    GLFWwindow* handle() const { return window; }
    bool ok() const { return window != nullptr; }

private:
    GLFWwindow* window = nullptr;
};

// Reads one RGBA pixel of the bound read framebuffer as floats.
struct Rgba {
    float r, g, b, a;
};
Rgba readPixel(int x, int y);
