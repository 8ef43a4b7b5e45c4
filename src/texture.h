#pragma once

#include <cstdint>

#include <epoxy/gl.h>

// How one 2D texture is made. format and type only describe the source data
// glTexImage2D is told about; no image data is ever uploaded.
struct TextureParams {
    std::uint32_t internalFormat;
    std::uint32_t format;
    std::uint32_t type;
    std::uint32_t minFilter;
    std::uint32_t magFilter;
    std::uint32_t wrapS;
    std::uint32_t wrapT;
};

// Both act on the texture bound to GL_TEXTURE_2D of the active unit.
// New level 0 storage of that size, contents undefined.
void specifyLevel0(const TextureParams& params, unsigned width, unsigned height);
// Filters, then wrap modes.
void applySampling(const TextureParams& params);

// One 2D texture owned on its own, attachable to whatever framebuffer is bound
// for drawing and readable through a sampler uniform.
class Texture {
public:
    // Leaves GL_TEXTURE_2D of the active unit unbound. Reports the OpenGL error
    // flag if it is set afterwards, which includes an error left by earlier calls.
    Texture(unsigned width, unsigned height, TextureParams params);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Attaches level 0 at the attachment point of the bound draw framebuffer.
    void bindWrite(unsigned attachment) const;
    // Binds the texture on textureUnit (a GL_TEXTUREi value), leaves that unit
    // active and points the sampler at uniformLocation of the current program to it.
    void bindRead(unsigned textureUnit, int uniformLocation) const;
    // New level 0 storage; contents are undefined afterwards, other levels keep
    // their old sizes until genMipmap. Leaves GL_TEXTURE_2D unbound.
    void resize(unsigned width, unsigned height);
    // Rebuilds the mipmap chain from level 0; every binding is as it was before.
    void genMipmap() const;

private:
    GLuint texture = 0;
    TextureParams params;
};
