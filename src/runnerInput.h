#pragma once

struct GLFWwindow;

// The runner's window and pointer as its input callbacks leave them, and
// the keys a person presses at the demo: Esc closes the window, O stops the
// music, P pauses it or plays it on.
//
// main owns one for the whole run and gives followInput the window; from
// then on GLFW writes it, calling the callbacks only from inside
// glfwPollEvents on the thread that polls, which is the thread that draws,
// so the frame reads it with no lock. It must outlive the window.
struct RunnerInput {
    // The window's size: what the runner asks for, then each size event's.
    int width = 1920;
    int height = 1080;
    // A size event came since the frame last looked; true so the first frame
    // sizes the off-screen target. The frame clears it.
    bool resized = true;
    // Where the left button was last pressed or dragged, in normalised device
    // coordinates with y up; outside the window it is kept unclamped.
    float cursor[2] = {0.0f, 0.0f};
};

// Points the window's key, pointer, button and size callbacks at `input`,
// through the window's user pointer, which the runner uses for nothing else.
// A size event also sets the viewport of the window's context, which must be
// current.
void followInput(GLFWwindow* window, RunnerInput& input);
