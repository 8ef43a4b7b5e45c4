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

HeadlessContext::HeadlessContext(int device) : readiness(open(device)) {}

Result<> HeadlessContext::open(int device)
{
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    if (device == DEFAULT_DEVICE) {
        eglDisplay = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (eglDisplay == EGL_NO_DISPLAY) {
            return failed("no surfaceless EGL display (Mesa's EGL is needed)");
        }
    } else {
        const Result<void*> handle = eglDeviceHandle(device);
        if (!handle)
            return failed(handle.error());
        eglDisplay = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, *handle, nullptr);
        if (eglDisplay == EGL_NO_DISPLAY) {
            return failed(eglFailure(("opening EGL device " + std::to_string(device)).c_str()));
        }
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(eglDisplay, &major, &minor)) {
        return failed(eglFailure("eglInitialize"));
    }
    display = eglDisplay;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        return failed(eglFailure("eglBindAPI(OpenGL)"));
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
        return failed(eglFailure("creating an OpenGL 4.1 core context"));
    }
    if (!eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext)) {
        // Worded first: destroying the context would clear EGL's error.
        const std::string why = eglFailure("eglMakeCurrent");
        eglDestroyContext(eglDisplay, eglContext);
        return failed(why);
    }
    if (epoxy_gl_version() < 41) {
        eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(eglDisplay, eglContext);
        return failed("the OpenGL context is older than 4.1");
    }
    context = eglContext;
    return {};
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
