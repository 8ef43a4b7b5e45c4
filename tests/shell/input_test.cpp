// The runner's input callbacks, driven by real pointer and key events from
// xdotool on a real window, writing the state the runner's frame reads.
#include "runnerInput.h"

#include <gtest/gtest.h>

#include <memory>

#include "glWindow.h"
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include "process.h"
#include "xDisplay.h"

namespace {
class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<GlWindow>(WIDTH, HEIGHT, true);
        ASSERT_TRUE(window->ok());
        GLFWwindow* handle = window->handle();
        input.width = WIDTH;
        input.height = HEIGHT;
        input.cursor[0] = input.cursor[1] = 0.5f;
        followInput(handle, input);
        id = glfwGetX11Window(handle);
        settle();
    }
    void TearDown() override
    {
        xdotool("mouseup 1");
        xdotool("mouseup 3");
    }

    // Brings in what xdotool sent, then runs the callbacks. xdotool ends with
    // a round trip to the server, which has by then queued the events it made
    // for this window; our own round trip returns after those events.
    void settle()
    {
        XSync(glfwGetX11Display(), False);
        glfwPollEvents();
    }
    void mouse(const std::string& action)
    {
        ASSERT_EQ(xdotool(action), 0) << action;
        settle();
    }
    std::string inWindow(int x, int y) const
    {
        return "mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y);
    }

    static constexpr int WIDTH = 200;
    static constexpr int HEIGHT = 100;
    std::unique_ptr<GlWindow> window;
    RunnerInput input;
    unsigned long id = 0;
};
}

TEST_F(Input, LeftPressMapsCornersAndCentreToDeviceCoordinates)
{
    struct Case {
        int x, y;
        float expectedX, expectedY;
    };
    const Case cases[] = {
        {0, 0, -1.0f, 1.0f},
        {WIDTH / 2, HEIGHT / 2, 0.0f, 0.0f},
        {WIDTH - 1, HEIGHT - 1, 2.0f * (WIDTH - 1) / WIDTH - 1.0f, 2.0f * 1 / HEIGHT - 1.0f},
    };
    for (const auto& c : cases) {
        mouse(inWindow(c.x, c.y));
        mouse("mousedown 1");
        EXPECT_FLOAT_EQ(input.cursor[0], c.expectedX) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(input.cursor[1], c.expectedY) << c.x << "," << c.y;
        mouse("mouseup 1");
    }
}

TEST_F(Input, DraggingFollowsThePointerBeyondTheWindowUnclamped)
{
    mouse(inWindow(10, 10));
    mouse("mousedown 1");
    // The press grabs the pointer, so motion past the far corner still reaches the window.
    mouse(inWindow(WIDTH, HEIGHT));
    EXPECT_FLOAT_EQ(input.cursor[0], 1.0f);
    EXPECT_FLOAT_EQ(input.cursor[1], -1.0f);
    mouse(inWindow(WIDTH * 2, HEIGHT * 2));
    EXPECT_FLOAT_EQ(input.cursor[0], 3.0f);
    EXPECT_FLOAT_EQ(input.cursor[1], -3.0f);
}

TEST_F(Input, MotionWithoutTheLeftButtonAndOtherButtonsChangeNothing)
{
    mouse(inWindow(50, 50));
    EXPECT_FLOAT_EQ(input.cursor[0], 0.5f);
    mouse("mousedown 3");
    mouse(inWindow(150, 25));
    mouse("mouseup 3");
    EXPECT_FLOAT_EQ(input.cursor[0], 0.5f);
    EXPECT_FLOAT_EQ(input.cursor[1], 0.5f);

    mouse("mousedown 1");
    mouse("mouseup 1");
    mouse(inWindow(0, 0));
    EXPECT_FLOAT_EQ(input.cursor[0], 0.5f);  // (150,25) maps to (0.5, 0.5): the release kept it
    EXPECT_FLOAT_EQ(input.cursor[1], 0.5f);
}

TEST_F(Input, EscapePressClosesOtherKeysDoNot)
{
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(id)), 0);
    ASSERT_EQ(xdotool("key --window " + std::to_string(id) + " a"), 0);
    settle();
    EXPECT_FALSE(glfwWindowShouldClose(window->handle()));
    ASSERT_EQ(xdotool("key --window " + std::to_string(id) + " Escape"), 0);
    settle();
    EXPECT_TRUE(glfwWindowShouldClose(window->handle()));
}

TEST_F(Input, WindowSizeEventSetsSizeAndResizeFlagEvenWhenUnchanged)
{
    // The callback followInput installed, given the size the window has.
    GLFWwindow* handle = window->handle();
    const GLFWwindowsizefun installed = glfwSetWindowSizeCallback(handle, nullptr);
    glfwSetWindowSizeCallback(handle, installed);
    ASSERT_NE(installed, nullptr);
    input.resized = false;
    installed(handle, WIDTH, HEIGHT);
    EXPECT_TRUE(input.resized);
    input.resized = false;
    glfwSetWindowSize(handle, 120, 80);
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return input.resized;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(input.width, 120);
    EXPECT_EQ(input.height, 80);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 120);
    EXPECT_EQ(viewport[3], 80);
}
