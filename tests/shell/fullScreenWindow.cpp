// A full-screen GLFW window with GLFW's default hints, drawing until it is
// closed: what the runner's window was before it turned auto-iconify off.
// The focus test runs it beside the runner to show its check can fail.
//     fullScreenWindow TITLE
#include <GLFW/glfw3.h>

int main(int argc, char** argv)
{
    if (argc != 2 || !glfwInit())
        return 1;
    GLFWwindow* window = glfwCreateWindow(1024, 768, argv[1], glfwGetPrimaryMonitor(), nullptr);
    if (!window)
        return 1;
    glfwMakeContextCurrent(window);
    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        glfwSwapBuffers(window);
    }
    glfwTerminate();
    return 0;
}
