#include <cstdio>
#include <cstdlib>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

// All mutable state of the runner: written by the input callbacks, which GLFW
// only calls from inside glfwPollEvents on this one thread, so no locks.
static int XRES = 1920;
static int YRES = 1080;
static bool RESIZED = true;  // true so the first frame sizes the off-screen target
static float CURSOR_POS[2] = {0.0f, 0.0f};  // normalised device coordinates, y up
static const char* const WINDOW_TITLE = "Kelvane";

static void errorCallback(int code, const char* description)
{
    std::fprintf(stderr, "GLFW error %d: %s\n", code, description);
    std::fflush(stderr);
}

static void fail(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::exit(1);
}

// Window coordinates have their origin top-left with y down; the scenes want
// -1..+1 with y up. Positions outside the window are kept unclamped.
static void setCursorFromWindow(double x, double y)
{
    CURSOR_POS[0] = static_cast<float>(2.0 * x / XRES - 1.0);
    CURSOR_POS[1] = static_cast<float>(2.0 * (YRES - y) / YRES - 1.0);
}

void keyCallback(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/)
{
    if (action != GLFW_PRESS)
        return;
    if (key == GLFW_KEY_ESCAPE)
        glfwSetWindowShouldClose(window, 1);
}

void cursorCallback(GLFWwindow* window, double x, double y)
{
    if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS)
        setCursorFromWindow(x, y);
}

void mouseButtonCallback(GLFWwindow* window, int button, int action, int /*mods*/)
{
    if (button != GLFW_MOUSE_BUTTON_LEFT || action != GLFW_PRESS)
        return;
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    setCursorFromWindow(x, y);
}

void windowSizeCallback(GLFWwindow* /*window*/, int width, int height)
{
    XRES = width;
    YRES = height;
    glViewport(0, 0, XRES, YRES);
    RESIZED = true;
}

// Entry points are resolved lazily by the loader; a context that cannot even
// report its version, or one older than 3.x, cannot run any of our shaders.
static bool openGlLoaded()
{
    if (epoxy_gl_version() < 30)
        return false;
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    return major >= 3;
}

static GLFWwindow* openWindow()
{
    glfwSetErrorCallback(errorCallback);
    if (!glfwInit())
        std::exit(1);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    GLFWwindow* window = glfwCreateWindow(XRES, YRES, WINDOW_TITLE, glfwGetPrimaryMonitor(), nullptr);
    if (!window) {
        glfwTerminate();
        fail("Error creating GLFW-window!");
    }
    glfwMakeContextCurrent(window);
    if (!openGlLoaded()) {
        glfwDestroyWindow(window);
        glfwTerminate();
        fail("Error initializing OpenGL loader!");
    }
    glfwSwapInterval(1);
    glViewport(0, 0, XRES, YRES);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (glGetError() != GL_NO_ERROR) {
        glfwDestroyWindow(window);
        glfwTerminate();
        fail("Error initializing GL!");
    }

    glfwSetWindowSizeCallback(window, windowSizeCallback);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetCursorPosCallback(window, cursorCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
    return window;
}

int main()
{
    GLFWwindow* window = openWindow();

    // Demo start-up: nothing yet beyond the window.

    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        if (RESIZED) {
            // Demo step: the off-screen target follows the window size.
            RESIZED = false;
        }

        // Demo frame: for now only the clear.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        glfwSwapBuffers(window);
    }

    // Demo teardown: nothing to save yet.

    glfwDestroyWindow(window);
    glfwTerminate();
    std::exit(0);
}
