/*
 * Checks that a quad leaves no vertex array or array buffer bound after construction, and that
 * drawing it fills the whole viewport. Each test opens its own window first, because the GL calls
 * need its context. The coverage test draws white over a black clear, so a pixel left dark shows a
 * gap.
 */
#include <gtest/gtest.h>

#include <vector>

#include "glWindow.h"
#include "quad.h"

namespace {
GLuint buildProgram(const char* vertex, const char* fragment)
{
    auto compile = [](GLenum stage, const char* source) {
        GLuint shader = glCreateShader(stage);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        // EXPECT rather than ASSERT, which would return without a value from a lambda that returns
        // the shader. A failed compile is reported with its source, and linking still goes ahead.
        EXPECT_TRUE(ok) << source;
        return shader;
    };
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertex));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    return program;
}

// The position must arrive through attribute 0 as a vec3, or nothing is drawn.
const char* PASS_THROUGH = R"(#version 410 core
layout(location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos, 1.0); })";
const char* WHITE = R"(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(1.0); })";
}

TEST(Quad, ConstructionLeavesNothingBound)
{
    GlWindow window;
    ASSERT_TRUE(window.ok());
    Quad quad;
    // Starting at -1 keeps a query that wrote nothing from passing as the expected 0.
    GLint vertexArray = -1, arrayBuffer = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    EXPECT_EQ(vertexArray, 0);
    EXPECT_EQ(arrayBuffer, 0);
}

TEST(Quad, RenderCoversEveryPixelOfTheViewportAndUnbinds)
{
    const int width = 37, height = 23;  // odd sizes show gaps along the diagonal or edges
    GlWindow window(width, height);
    ASSERT_TRUE(window.ok());
    Quad quad;
    GLuint program = buildProgram(PASS_THROUGH, WHITE);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    quad.render();

    GLint vertexArray = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    EXPECT_EQ(vertexArray, 0);

    // A row is 37 * 4 = 148 bytes, a multiple of the default pack alignment of 4, so no padding is
    // added and 148 * 23 = 3404 bytes suffice.
    std::vector<unsigned char> pixels(width * height * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int uncovered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        uncovered += pixels[i] != 255 || pixels[i + 1] != 255 || pixels[i + 2] != 255;
    EXPECT_EQ(uncovered, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteProgram(program);
}
