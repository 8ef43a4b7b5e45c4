/*
 * Lists the devices EGL offers and describes each one, and turns an index in that list back into a
 * handle to draw on. Both public lookups first load the extension functions, then fetch the
 * handles, and stop with a one-line failure if either step fails. A handle's position in the
 * fetched list is its index, so an index keeps its meaning only while EGL reports the same order.
 * Trouble while opening a single device is stored in that device's entry and the listing goes on.
 */
#include "eglDevices.h"

#include <cstdio>
#include <cstring>

// libepoxy first: it declares the Khronos types the EGL headers would declare again.
#include <epoxy/gl.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace {
// The most devices asked for: far more than any node has.
constexpr EGLint MOST_DEVICES = 64;

// eglGetError reports the calling thread's latest EGL call and resets the code, so this must run
// straight after the failed step, before any other EGL call. An uninitialised display, for
// instance, reads 0x3001.
std::string eglError(const char* step)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
    return std::string(step) + " failed (EGL error " + code + ")";
}

bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    // A match counts only as a whole word, bounded by a space or an end of the list. Searching for
    // EGL_EXT_device_drm inside EGL_EXT_device_drm_render_node finds '_' at offset 18, so it is
    // rejected and the search resumes after it.
    for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length)
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    return false;
}

struct DeviceCalls {
    PFNEGLQUERYDEVICESEXTPROC queryDevices = nullptr;
    PFNEGLQUERYDEVICESTRINGEXTPROC queryString = nullptr;
    PFNEGLQUERYDEVICEATTRIBEXTPROC queryAttribute = nullptr;
};

// The device entry points, when the EGL library offers them to any display.
Result<DeviceCalls> deviceCalls()
{
    // Without a display this asks for the client extensions. An EGL that has none returns null,
    // which hasExtension treats as an empty list, so the first check below refuses it.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(client, "EGL_EXT_device_enumeration") && !hasExtension(client, "EGL_EXT_device_base"))
        return failed("this EGL cannot list its devices (no EGL_EXT_device_enumeration)");
    if (!hasExtension(client, "EGL_EXT_platform_device"))
        return failed("this EGL cannot draw on a device it lists (no EGL_EXT_platform_device)");
    DeviceCalls calls;
    // eglGetProcAddress may return a non-null pointer for a function that is not supported, so the
    // extension checks above have to come first.
    calls.queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    calls.queryString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    calls.queryAttribute
        = reinterpret_cast<PFNEGLQUERYDEVICEATTRIBEXTPROC>(eglGetProcAddress("eglQueryDeviceAttribEXT"));
    if (!calls.queryDevices || !calls.queryString || !calls.queryAttribute)
        return failed("this EGL names the device extensions but not their functions");
    return calls;
}

Result<std::vector<EGLDeviceEXT>> devices(const DeviceCalls& calls)
{
    EGLDeviceEXT found[MOST_DEVICES];
    EGLint count = 0;
    if (!calls.queryDevices(MOST_DEVICES, found, &count))
        return failed(eglError("eglQueryDevicesEXT"));
    // EGL writes at most MOST_DEVICES handles and sets count to the number written, so the copy
    // stays within the array.
    return std::vector<EGLDeviceEXT>(found, found + count);
}

// Reads GL_VENDOR and GL_RENDERER from a context made on the device. The
// display stays initialised, as the capture's own does (headlessContext.cpp).
void askDriver(EGLDeviceEXT handle, EglDevice& device)
{
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, handle, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        device.problem = eglError("eglInitialize");
        return;
    }
    // The bound API is per-thread state and starts as OpenGL ES; without this call
    // eglCreateContext would make an ES context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        device.problem = eglError("eglBindAPI(OpenGL)");
        return;
    }
    // No config and no surface are needed, because the context only serves to read two strings.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
        device.problem = eglError("creating an OpenGL context");
        return;
    }
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        const GLubyte* vendor = glGetString(GL_VENDOR);
        const GLubyte* renderer = glGetString(GL_RENDERER);
        device.vendor = vendor ? reinterpret_cast<const char*>(vendor) : "";
        device.renderer = renderer ? reinterpret_cast<const char*>(renderer) : "";
        // Released before it is destroyed: a context that is still current is only marked for
        // deletion. Afterwards the thread has no current context, whatever it had before.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    } else {
        device.problem = eglError("eglMakeCurrent");
    }
    eglDestroyContext(display, context);
}
}

bool softwareRenderer(const std::string& renderer)
{
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
        if (renderer.find(name) != std::string::npos)
            return true;
    return false;
}

bool EglDevice::software() const
{
    // When the driver was not asked, renderer is empty and matches no name, so the extension alone
    // decides.
    return softwareExtension || softwareRenderer(renderer);
}

Result<std::vector<EglDevice>> queryEglDevices(bool ask)
{
    const Result<DeviceCalls> found = deviceCalls();
    if (!found)
        return failed(found.error());
    const DeviceCalls& calls = *found;
    const Result<std::vector<EGLDeviceEXT>> listed = devices(calls);
    if (!listed)
        return failed(listed.error());
    const std::vector<EGLDeviceEXT>& handles = *listed;
    std::vector<EglDevice> result;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        EglDevice device;
        device.index = static_cast<int>(i);
        const char* extensions = calls.queryString(handles[i], EGL_EXTENSIONS);
        if (hasExtension(extensions, "EGL_EXT_device_drm")) {
            const char* file = calls.queryString(handles[i], EGL_DRM_DEVICE_FILE_EXT);
            device.drmFile = file ? file : "";
        }
        if (hasExtension(extensions, "EGL_EXT_device_drm_render_node")) {
            const char* file = calls.queryString(handles[i], EGL_DRM_RENDER_NODE_FILE_EXT);
            device.renderNode = file ? file : "";
        }
        // cudaDevice stays unset unless the extension is present and the query succeeds, which
        // keeps CUDA device 0 distinct from none.
        EGLAttrib cuda = 0;
        if (hasExtension(extensions, "EGL_NV_device_cuda")
            && calls.queryAttribute(handles[i], EGL_CUDA_DEVICE_NV, &cuda))
            device.cudaDevice = static_cast<int>(cuda);
        device.softwareExtension = hasExtension(extensions, "EGL_MESA_device_software");
        if (ask)
            askDriver(handles[i], device);
        result.push_back(device);
    }
    return result;
}

Result<void*> eglDeviceHandle(int index)
{
    const Result<DeviceCalls> calls = deviceCalls();
    if (!calls)
        return failed(calls.error());
    const Result<std::vector<EGLDeviceEXT>> listed = devices(*calls);
    if (!listed)
        return failed(listed.error());
    const std::vector<EGLDeviceEXT>& handles = *listed;
    if (index < 0 || static_cast<std::size_t>(index) >= handles.size())
        return failed("there is no EGL device " + std::to_string(index) + " (EGL lists "
                      + std::to_string(handles.size()) + ")");
    return handles[static_cast<std::size_t>(index)];
}

std::string describeEglDevice(const EglDevice& device)
{
    std::string line = std::to_string(device.index) + ": ";
    if (!device.problem.empty())
        line += "no context (" + device.problem + ")";
    else
        line += (device.vendor.empty() ? "unknown vendor" : device.vendor) + ", "
            + (device.renderer.empty() ? "unknown renderer" : device.renderer);
    // A device with a problem never had its renderer read, so it is called software only on the
    // extension's word and otherwise gets neither label.
    line += device.software() ? "; software" : device.problem.empty() ? "; hardware" : "";
    if (device.drmFile.empty() && device.renderNode.empty())
        line += "; no DRM device file";
    if (!device.drmFile.empty())
        line += "; DRM " + device.drmFile;
    if (!device.renderNode.empty())
        line += ", render node " + device.renderNode;
    if (device.cudaDevice)
        line += "; CUDA device " + std::to_string(*device.cudaDevice);
    return line;
}
