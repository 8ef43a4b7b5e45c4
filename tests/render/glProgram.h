#pragma once

#include <vector>

#include <epoxy/gl.h>

#include "glWindow.h"

// Builds a program from inline GLSL for tests that need to draw but are not
// about shader files; a failed compile or link fails the test.
GLuint buildProgram(const char* vertex, const char* fragment);

// Passes the quad's positions through unchanged.
extern const char* const PASS_THROUGH_VERTEX;

// Every texel of a level of the texture bound to GL_TEXTURE_2D of the active unit.
std::vector<Rgba> readBoundTexture(int level = 0);

GLint boundInteger(GLenum name);

// Checks the filters and wraps of the texture bound to GL_TEXTURE_2D of the active unit.
void expectBoundSampling(GLint minFilter, GLint magFilter, GLint wrapS, GLint wrapT);
