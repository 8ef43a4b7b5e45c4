/*
 * Turns GLFW's window events into RunnerInput fields and music commands. followInput stores the
 * input's address in the window and registers the callbacks; pointer and size events get it back
 * through inputOf, while keys act on the window or the AudioStream directly. Pointer positions are
 * scaled by the size the latest size event left.
 */
#include "runnerInput.h"

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "audioStream.h"

namespace {
RunnerInput& inputOf(GLFWwindow* window)
{
    return *static_cast<RunnerInput*>(glfwGetWindowUserPointer(window));
}

// Window coordinates have their origin top-left with y down; the scenes want
// -1..+1 with y up.
void setCursorFromWindow(RunnerInput& input, double x, double y)
{
    // At 1920 by 1080, the top-left corner (0, 0) becomes (-1, +1) and the centre (960, 540)
    // becomes (0, 0).
    input.cursor[0] = static_cast<float>(2.0 * x / input.width - 1.0);
    input.cursor[1] = static_cast<float>(2.0 * (input.height - y) / input.height - 1.0);
}

void keyCallback(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/)
{
    // Repeats are dropped along with releases, so holding P toggles the music once.
    if (action != GLFW_PRESS)
        return;
    if (key == GLFW_KEY_ESCAPE) {
        glfwSetWindowShouldClose(window, 1);
    } else if (key == GLFW_KEY_O) {
        AudioStream::getInstance().stop();
    } else if (key == GLFW_KEY_P) {
        AudioStream& music = AudioStream::getInstance();
        if (music.isPlaying())
            music.pause();
        else
            music.play();
    }
}

void cursorCallback(GLFWwindow* window, double x, double y)
{
    if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS)
        setCursorFromWindow(inputOf(window), x, y);
}

void mouseButtonCallback(GLFWwindow* window, int button, int action, int /*mods*/)
{
    if (button != GLFW_MOUSE_BUTTON_LEFT || action != GLFW_PRESS)
        return;
    // The button event carries no position, so it is asked for; otherwise a click without a drag
    // would leave the cursor where it was.
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    setCursorFromWindow(inputOf(window), x, y);
}

void windowSizeCallback(GLFWwindow* window, int width, int height)
{
    RunnerInput& input = inputOf(window);
    input.width = width;
    input.height = height;
    glViewport(0, 0, width, height);
    input.resized = true;
}
}  // namespace

void followInput(GLFWwindow* window, RunnerInput& input)
{
    // Set before the callbacks, since inputOf dereferences it unchecked.
    glfwSetWindowUserPointer(window, &input);
    glfwSetWindowSizeCallback(window, windowSizeCallback);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetCursorPosCallback(window, cursorCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
}
