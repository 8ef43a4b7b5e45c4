/*
 * Copies a drawn picture into one of two pixel-pack buffers and later maps that buffer for the
 * CPU. No queue is stored: nextBuffer and pendingReads together tell which buffer holds the oldest
 * copy.
 */
#include "frameReader.h"

namespace {
// What a window's back buffer holds: 8 bits a channel, as the encoder takes it.
const TextureParams PICTURE
    = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
}

FrameReader::FrameReader(int width, int height)
    : width(width),
      height(height),
      picture(static_cast<unsigned>(width), static_cast<unsigned>(height), {PICTURE}, 0, 0)
{
    // FrameBuffer binds itself for drawing only; reading needs its name.
    picture.bindWrite();
    GLint name = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &name);
    framebuffer = static_cast<GLuint>(name);

    // Widening width before multiplying keeps the byte count out of int arithmetic.
    const GLsizeiptr size = static_cast<GLsizeiptr>(width) * height * 4;
    glGenBuffers(2, buffers);
    for (GLuint buffer : buffers) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

FrameReader::~FrameReader()
{
    if (mapped)
        release();
    glDeleteBuffers(2, buffers);
}

void FrameReader::startRead()
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[nextBuffer]);
    // With a pack buffer bound, the null pointer is an offset into it, so the pixels land at its
    // start.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    nextBuffer = 1 - nextBuffer;
    ++pendingReads;
}

const std::uint8_t* FrameReader::oldest()
{
    if (pendingReads == 0)
        return nullptr;
    // After one read into buffer 0, nextBuffer is 1 and 1 - 1 gives 0; after a second, nextBuffer
    // is back at 0, again the oldest.
    const int index = pendingReads == 2 ? nextBuffer : 1 - nextBuffer;
    // The buffer stays bound while mapped because release unmaps through the binding; startRead
    // clears it, so release must come first.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[index]);
    void* pixels
        = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(width) * height * 4, GL_MAP_READ_BIT);
    mapped = pixels != nullptr;
    if (!mapped)
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return static_cast<const std::uint8_t*>(pixels);
}

void FrameReader::release()
{
    if (mapped) {
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        mapped = false;
    }
    // Runs even when mapping failed, so a loop draining pending reads still ends.
    if (pendingReads > 0)
        --pendingReads;
}
