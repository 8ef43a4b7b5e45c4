/*
 * Builds an OpenGL framebuffer object with its colour textures and optional renderbuffer, then
 * binds, samples, mipmaps and resizes them. The constructor keeps the texture parameters and the
 * renderbuffer format because resize specifies storage again from them under the same names. A
 * target refused for too many textures keeps empty lists and a zero renderbuffer, which the loops
 * and index checks below handle without a special case.
 */
#include "frameBuffer.h"

#include <algorithm>
#include <string>

#include "report.h"

namespace {
// Attaching past GL_MAX_COLOR_ATTACHMENTS, or naming more draw buffers than
// GL_MAX_DRAW_BUFFERS, is an OpenGL error that would leave a half-made target.
GLint colourTextureLimit()
{
    GLint attachments = 0;
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    // Both limits hold at once: 8 attachments but 4 draw buffers allow 4 textures.
    return std::min(attachments, drawBuffers);
}
}

FrameBuffer::FrameBuffer(unsigned width, unsigned height, const std::vector<TextureParams>& textureParams,
                         unsigned renderbufferFormat, unsigned renderbufferAttachment)
{
    glGenFramebuffers(1, &framebuffer);
    const GLint limit = colourTextureLimit();
    if (textureParams.size() > static_cast<size_t>(limit)) {
        report(Severity::warning, "framebuffer",
               std::to_string(textureParams.size()) + " colour textures requested, this context allows "
                   + std::to_string(limit) + "; the target is left empty");
        return;
    }

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    textures.resize(textureParams.size());
    glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
    std::vector<GLenum> drawBuffers;
    for (size_t i = 0; i < textures.size(); ++i) {
        const TextureParams& p = textureParams[i];
        // Kept at the same index as its texture, since resize pairs the two lists.
        params.push_back(p);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        specifyLevel0(p, width, height);
        applySampling(p);
        glBindTexture(GL_TEXTURE_2D, 0);
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        glFramebufferTexture(GL_FRAMEBUFFER, attachment, textures[i], 0);
        drawBuffers.push_back(attachment);
    }
    // Draw buffers are state of the framebuffer object, which starts with attachment 0 alone;
    // without this call fragment outputs 1 and up would be discarded. Two textures give the list
    // GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1.
    glDrawBuffers(static_cast<GLsizei>(drawBuffers.size()), drawBuffers.data());

    if (renderbufferFormat != 0 || renderbufferAttachment != 0) {
        // The parameter hides the member, hence this->; resize needs the format later, while the
        // attachment point stays with the framebuffer.
        this->renderbufferFormat = renderbufferFormat;
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, renderbufferFormat, static_cast<GLsizei>(width),
                              static_cast<GLsizei>(height));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, renderbufferAttachment, GL_RENDERBUFFER, renderbuffer);
    }

    // Checked while the new framebuffer is still bound: after the next line the answer would be
    // about framebuffer 0.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        report(Severity::warning, "framebuffer", "init failed");
        report(Severity::warning, "", "Status: " + std::to_string(status));
    }
}

FrameBuffer::~FrameBuffer()
{
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
}

void FrameBuffer::bindWrite() const
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
}

void FrameBuffer::bindRead(unsigned index, unsigned textureUnit, int uniformLocation) const
{
    if (index >= textures.size())
        return;
    glActiveTexture(textureUnit);
    glBindTexture(GL_TEXTURE_2D, textures[index]);
    // A sampler uniform takes the unit's number, not its enum: GL_TEXTURE2 is passed as 2. OpenGL
    // ignores location -1.
    glUniform1i(uniformLocation, static_cast<GLint>(textureUnit - GL_TEXTURE0));
}

void FrameBuffer::genMipmap(unsigned index) const
{
    if (index >= textures.size()) {
        report(Severity::warning, "framebuffer", "no colour texture " + std::to_string(index) + " to mipmap");
        return;
    }
    glBindTexture(GL_TEXTURE_2D, textures[index]);
    glGenerateMipmap(GL_TEXTURE_2D);
}

void FrameBuffer::resize(unsigned width, unsigned height)
{
    for (size_t i = 0; i < textures.size(); ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        specifyLevel0(params[i], width, height);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Storage cannot be set with renderbuffer 0 bound; that would be an OpenGL error.
    if (renderbuffer != 0) {
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, renderbufferFormat, static_cast<GLsizei>(width),
                              static_cast<GLsizei>(height));
    }
}
