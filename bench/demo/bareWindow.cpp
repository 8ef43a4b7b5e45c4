// The floor under the runner's memory: what a full-screen OpenGL 4.1 window
// with one HDR target costs on this machine, drawing frames until Esc, with
// none of the demo. runnerFigures runs it beside the runner. With
// --one-program it also draws the full-screen quad into the target through
// the runner's vertex shader and a one-line fragment shader: the driver's
// cost of building and running any shader at all, which a window that only
// clears never pays.
#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include <cstring>
#include <memory>
#include <vector>

#include "frameBuffer.h"
#include "quad.h"
#include "shaderProgram.h"

namespace {
void closeOnEscape(GLFWwindow* window, int key, int, int action, int)
{
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS)
        glfwSetWindowShouldClose(window, 1);
}

// The quad and its program, or nothing for the plain floor.
struct Drawing {
    Quad quad;
    ShaderProgram program{BARE_VERTEX_SHADER, BARE_FRAGMENT_SHADER, ""};
};
}  // namespace

int main(int argc, char** argv)
{
    const bool withProgram = argc > 1 && std::strcmp(argv[1], "--one-program") == 0;
    if (!glfwInit())
        return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(1920, 1080, "Bare window", glfwGetPrimaryMonitor(), nullptr);
    if (!window)
        return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwSetKeyCallback(window, closeOnEscape);
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    const TextureParams hdr
        = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER};
    {  // the target's objects go while their context still exists
        FrameBuffer target(width, height, std::vector<TextureParams>{hdr}, 0, 0);
        const auto drawing = withProgram ? std::make_unique<Drawing>() : nullptr;
        while (!glfwWindowShouldClose(window)) {
            glfwPollEvents();
            target.bindWrite();
            glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (drawing) {
                drawing->program.bind();
                drawing->quad.render();
            }
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glfwSwapBuffers(window);
        }
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
