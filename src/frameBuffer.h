#pragma once

#include <vector>

#include <epoxy/gl.h>

#include "texture.h"

// An off-screen target: a framebuffer object with 2D colour textures, entry i
// attached at GL_COLOR_ATTACHMENT0 + i and fed by fragment output i, and an
// optional renderbuffer (depth, stencil or anything else attachable).
class FrameBuffer {
public:
    // A renderbuffer is made when renderbufferFormat or renderbufferAttachment is
    // not 0. An incomplete result is reported and still usable (resize may make it
    // complete). More colour textures than the context can attach are refused with
    // a report, leaving a target with no textures and no renderbuffer. Leaves draw
    // framebuffer 0 and GL_TEXTURE_2D 0 bound, and the new renderbuffer, if any, on
    // GL_RENDERBUFFER.
    FrameBuffer(unsigned width, unsigned height, const std::vector<TextureParams>& textureParams,
                unsigned renderbufferFormat, unsigned renderbufferAttachment);
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // Binds this framebuffer for drawing only; the viewport is the caller's.
    void bindWrite() const;
    // Binds colour texture index on textureUnit (a GL_TEXTUREi value), leaves that
    // unit active and points the sampler at uniformLocation of the current program
    // to it. Does nothing for an index without a texture.
    void bindRead(unsigned index, unsigned textureUnit, int uniformLocation) const;
    // Rebuilds the mipmap chain of colour texture index, which stays bound on the
    // active unit. An index without a texture is reported and binds nothing.
    void genMipmap(unsigned index) const;
    // New storage of that size for every texture and the renderbuffer. Names, and so
    // the attachments, filters and wrap modes, stay; contents become undefined.
    void resize(unsigned width, unsigned height);

private:
    GLuint framebuffer = 0;
    std::vector<GLuint> textures;
    std::vector<TextureParams> params;
    GLuint renderbuffer = 0;
    GLenum renderbufferFormat = 0;
};
