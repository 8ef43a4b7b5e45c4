#include "headlessContext.h"

#include "eglDevices.h"

#include <cstdio>

// libepoxy first: it declares the Khronos types the EGL headers would declare again.
#include <epoxy/gl.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace {
std::string eglFailure(const char* step)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
    return std::string(step) + " failed (EGL error " + code + ")";
}
}

HeadlessContext::HeadlessContext(int device)
{
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    if (device == DEFAULT_DEVICE) {
        eglDisplay = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (eglDisplay == EGL_NO_DISPLAY) {
            reason = "no surfaceless EGL display (Mesa's EGL is needed)";
            return;
        }
    } else {
        void* handle = eglDeviceHandle(device, reason);
        if (!handle)
            return;
        eglDisplay = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, handle, nullptr);
        if (eglDisplay == EGL_NO_DISPLAY) {
            reason = eglFailure(("opening EGL device " + std::to_string(device)).c_str());
            return;
        }
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(eglDisplay, &major, &minor)) {
        reason = eglFailure("eglInitialize");
        return;
    }
    display = eglDisplay;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        reason = eglFailure("eglBindAPI(OpenGL)");
        return;
    }
    // No config: the context never draws to a surface, only to framebuffer objects.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                 EGL_TRUE,
                                 EGL_NONE};
    EGLContext eglContext = eglCreateContext(eglDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (eglContext == EGL_NO_CONTEXT) {
        reason = eglFailure("creating an OpenGL 4.1 core context");
        return;
    }
    if (!eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext)) {
        reason = eglFailure("eglMakeCurrent");
        eglDestroyContext(eglDisplay, eglContext);
        return;
    }
    if (epoxy_gl_version() < 41) {
        reason = "the OpenGL context is older than 4.1";
        eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(eglDisplay, eglContext);
        return;
    }
    context = eglContext;
}

std::string HeadlessContext::renderer() const
{
    const GLubyte* name = context ? glGetString(GL_RENDERER) : nullptr;
    return name ? reinterpret_cast<const char*>(name) : "";
}

// The display stays initialised until the process ends, as GLFW does for the
// tests' windows: terminating it unloads the driver, and a leak checker could
// then not name the driver's own leftovers, nor be told to ignore them.
HeadlessContext::~HeadlessContext()
{
    if (context) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
}
