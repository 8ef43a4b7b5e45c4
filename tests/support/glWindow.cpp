#include "glWindow.h"

#include <cstdio>

GlWindow::GlWindow(int width, int height, bool visible)
{
    glfwSetErrorCallback(
        [](int code, const char* description) { std::fprintf(stderr, "GLFW error %d: %s\n", code, description); });
    if (!glfwInit())
        return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    window = glfwCreateWindow(width, height, "kelvane test", nullptr, nullptr);
    if (!window)
        return;
    glfwMakeContextCurrent(window);
    glViewport(0, 0, width, height);
}

// GLFW stays initialised for the life of the test process: terminating it
// unloads the OpenGL driver, and LeakSanitizer would then report the driver's
// own remaining allocations with no symbols to suppress them by.
GlWindow::~GlWindow()
{
    if (window)
        glfwDestroyWindow(window);
}

Rgba readPixel(int x, int y)
{
    Rgba pixel{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, &pixel);
    return pixel;
}
