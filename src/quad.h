#pragma once

#include <epoxy/gl.h>

// The only geometry the runner draws: two triangles covering the viewport in
// normalised device coordinates. The position is vertex attribute 0 (vec3);
// every look comes from the fragment shader bound before render().
class Quad {
public:
    Quad();  // needs a current OpenGL context
    ~Quad();
    Quad(const Quad&) = delete;
    Quad& operator=(const Quad&) = delete;

    // Draws with whatever program, framebuffer and viewport are bound, and
    // leaves no vertex array bound.
    void render() const;

private:
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
};
