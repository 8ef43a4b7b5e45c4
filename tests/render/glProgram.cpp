/*
 * Compiles inline shaders and reads OpenGL state back for the render tests. Problems are recorded
 * as non-fatal test failures, so these helpers still return and the calling test goes on. The
 * read-back functions work on whatever is currently bound.
 */
#include "glProgram.h"

#include <gtest/gtest.h>

#include <utility>

const char* const PASS_THROUGH_VERTEX = R"(#version 410 core
layout(location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos, 1.0); })";

namespace {
GLuint compile(GLenum stage, const char* source)
{
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // The shader is returned even after a failure; linking then fails too and adds a second one.
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << log << "\n" << source;
    }
    return shader;
}
}

GLuint buildProgram(const char* vertex, const char* fragment)
{
    GLuint program = glCreateProgram();
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // An attached shader is only marked for deletion and goes when the program does, so the caller
    // has just the program to delete.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    return program;
}

std::vector<Rgba> readBoundTexture(int level)
{
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    // Sized from the level itself: level 1 of a 4x4 texture gives 2 * 2 = 4 texels.
    std::vector<Rgba> texels(static_cast<size_t>(width) * height);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, texels.data());
    return texels;
}

GLint boundInteger(GLenum name)
{
    // Remains -1 if OpenGL rejects the name.
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

void expectBoundSampling(GLint minFilter, GLint magFilter, GLint wrapS, GLint wrapT)
{
    const std::pair<GLenum, GLint> sampling[] = {{GL_TEXTURE_MIN_FILTER, minFilter},
                                                 {GL_TEXTURE_MAG_FILTER, magFilter},
                                                 {GL_TEXTURE_WRAP_S, wrapS},
                                                 {GL_TEXTURE_WRAP_T, wrapT}};
    for (auto [name, expected] : sampling) {
        GLint value = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        EXPECT_EQ(value, expected) << name;
    }
}
