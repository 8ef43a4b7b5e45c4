/*
 * Allocates 2D textures and moves them between being drawn into and being sampled. Storage and
 * sampling state are set through the GL_TEXTURE_2D bind point, so each step acts on whatever the
 * active unit has bound there, and a current OpenGL context is needed throughout. The parameters
 * are kept with the texture so that a resize can allocate the same format again.
 */
#include "texture.h"

#include <string>

#include "report.h"

void specifyLevel0(const TextureParams& params, unsigned width, unsigned height)
{
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(params.internalFormat), static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, params.format, params.type, nullptr);
}

void applySampling(const TextureParams& params)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(params.minFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(params.magFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(params.wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(params.wrapT));
}

namespace {
// Reads the flag once, so an error left by earlier calls is reported here too.
void reportError(const char* what)
{
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return;
    report(Severity::warning, "texture", std::string("Error ") + what + " texture");
    report(Severity::warning, "", "Error code: " + std::to_string(error));
}
}

Texture::Texture(unsigned width, unsigned height, TextureParams params) : params(params)
{
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    specifyLevel0(params, width, height);
    applySampling(params);
    glBindTexture(GL_TEXTURE_2D, 0);
    reportError("creating");
}

Texture::~Texture()
{
    glDeleteTextures(1, &texture);
}

void Texture::bindWrite(unsigned attachment) const
{
    // GL_FRAMEBUFFER as a target means the draw framebuffer, so the caller binds its own before
    // this.
    glFramebufferTexture(GL_FRAMEBUFFER, attachment, texture, 0);
}

void Texture::bindRead(unsigned textureUnit, int uniformLocation) const
{
    glActiveTexture(textureUnit);
    glBindTexture(GL_TEXTURE_2D, texture);
    // A sampler uniform holds the unit's index, not its enum: GL_TEXTURE3 is stored as 3. The
    // program that owns the location must already be in use.
    glUniform1i(uniformLocation, static_cast<GLint>(textureUnit - GL_TEXTURE0));
}

void Texture::resize(unsigned width, unsigned height)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    // Filters and wrap modes belong to the texture object and outlast its storage, so they are not
    // set again.
    specifyLevel0(params, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    reportError("resizing");
}

void Texture::genMipmap() const
{
    // glGenerateTextureMipmap needs OpenGL 4.5 and the runner asks for 4.1, so
    // go through the bind point and put back whatever the caller had there.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}
