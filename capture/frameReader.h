#pragma once

#include <cstdint>

#include <epoxy/gl.h>

#include "frameBuffer.h"

// The capture's picture: an 8-bit RGBA target to draw each frame into (what a
// window would show), read back through two pixel-buffer objects taking turns.
// A frame's copy is started right after it is drawn and collected one frame
// later, so the copy runs while the next frame draws instead of stalling the
// drawing. Needs the OpenGL context current on the calling thread.
//
//     draw frame n into target(); glFlush();
//     if (pending() == 1) { use(oldest()); release(); }   // frame n - 1, while n draws
//     startRead();
//     ...at the end: while (pending()) { use(oldest()); release(); }
class FrameReader {
public:
    FrameReader(int width, int height);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    const FrameBuffer& target() const { return picture; }

    // Starts copying the target into the free buffer. At most two reads may be
    // pending: release the oldest one first.
    void startRead();
    // Reads started and not yet released.
    int pending() const { return pendingReads; }
    // The oldest pending frame, width × height × 4 bytes, rows bottom-up; waits
    // for its copy to end. Null when nothing is pending or the buffer cannot be
    // mapped. Valid until release().
    const std::uint8_t* oldest();
    void release();

private:
    int width;
    int height;
    FrameBuffer picture;
    GLuint framebuffer = 0;  // picture's, to read from
    GLuint buffers[2] = {0, 0};
    int nextBuffer = 0;  // the buffer startRead fills
    int pendingReads = 0;
    bool mapped = false;
};
