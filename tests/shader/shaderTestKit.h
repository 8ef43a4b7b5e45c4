/*
 * Gives shader tests a plain vertex stage, the source text held by a program's shaders, and one
 * drawn pixel to compare. The helpers act on the current OpenGL context, so a window must exist
 * first.
 */
#pragma once

#include <epoxy/gl.h>

#include <string>
#include <vector>

#include "glWindow.h"
#include "quad.h"
#include "reportCapture.h"

inline const char* PASS_THROUGH_VERTEX = R"(#version 410 core
layout(location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos, 1.0); }
)";

inline GLuint currentProgram()
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return GLuint(program);
}

// The text the driver compiled for one stage of a linked program.
inline std::string compiledSource(GLuint program, GLenum stage)
{
    GLuint shaders[3] = {};
    GLsizei count = 0;
    // At most three shaders are listed; a stage not among them yields an empty string.
    glGetAttachedShaders(program, 3, &count, shaders);
    for (GLsizei i = 0; i < count; ++i) {
        GLint type = 0;
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
        if (GLenum(type) != stage)
            continue;
        GLint length = 0;
        glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
        std::string source(size_t(length), '\0');
        GLsizei written = 0;
        glGetShaderSource(shaders[i], length, &written, source.data());
        // The queried length counts the terminating null but written does not: a 10-character
        // source reports 11 and is cut back to 10.
        source.resize(size_t(written));
        return source;
    }
    return "";
}

// Draws the quad with whatever program is current and reads the middle pixel.
inline Rgba drawnPixel(const Quad& quad)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    quad.render();
    glReadBuffer(GL_BACK);
    return readPixel(32, 32);
}
