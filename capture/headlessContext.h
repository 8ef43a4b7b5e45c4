#pragma once

#include <string>

#include "result.h"

// An OpenGL 4.1 core context with no window and no display: EGL on Mesa's
// surfaceless platform, so the capture runs on a machine with no X server
// (llvmpipe there gives 4.5 core). There is no default framebuffer: every
// picture goes into a framebuffer object. The context is current on the
// constructing thread while the object lives; OpenGL entry points then
// resolve through libepoxy as they do under GLFW.
//
// Given an EGL device number (eglDevices.h), the display is that device's
// (EGL_EXT_platform_device) instead of the surfaceless platform's default.
class HeadlessContext {
public:
    static constexpr int DEFAULT_DEVICE = -1;
    explicit HeadlessContext(int device = DEFAULT_DEVICE);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Whether the context is there, or why not (on one line).
    const Result<>& ready() const { return readiness; }
    // GL_RENDERER of the current context; empty without one.
    std::string renderer() const;

private:
    void* display = nullptr;  // EGLDisplay
    void* context = nullptr;  // EGLContext
    Result<> readiness;

    Result<> open(int device);
};
