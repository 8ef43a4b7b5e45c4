#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

// The devices EGL can draw on (EGL_EXT_device_enumeration), each with what
// EGL and its driver say of it, for `kelvane-capture --list-devices`, for
// `--device N` and for matching a Slurm task's GPUs to one of them.
//
// Threads: the caller's. Opening a device makes a context current on the
// calling thread for a moment and releases it; call it before the capture's
// own context is made. A failure is one line.

struct EglDevice {
    int index = 0;  // in eglQueryDevicesEXT's list
    std::string drmFile;  // EGL_DRM_DEVICE_FILE_EXT, e.g. /dev/dri/card1; "" without one
    std::string renderNode;  // EGL_DRM_RENDER_NODE_FILE_EXT, e.g. /dev/dri/renderD129
    std::optional<int> cudaDevice;  // EGL_CUDA_DEVICE_NV
    bool softwareExtension = false;  // EGL_MESA_device_software
    // From a context made on it (when asked): GL_VENDOR and GL_RENDERER, or
    // why no context could be made.
    std::string vendor;
    std::string renderer;
    std::string problem;

    // Whether it draws on the CPU: the extension says so, or its renderer is
    // one of Mesa's software rasterisers.
    bool software() const;
};

// Every device EGL lists, in its order. With askDriver, a context is made on
// each to read its vendor and renderer.
Result<std::vector<EglDevice>> queryEglDevices(bool askDriver);

// One line: "0: Mesa, llvmpipe (LLVM 15.0.6, 256 bits); software; no DRM device file".
std::string describeEglDevice(const EglDevice& device);

// Device index's EGLDeviceEXT, for a display on it (EGL_EXT_platform_device),
// or why there is none.
Result<void*> eglDeviceHandle(int index);

// Whether GL_RENDERER names a renderer that draws on the CPU.
bool softwareRenderer(const std::string& renderer);
