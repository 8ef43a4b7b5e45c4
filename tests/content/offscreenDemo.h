#pragma once

#include <string>
#include <vector>

#include "frameBuffer.h"
#include "frameComposer.h"
#include "glWindow.h"
#include "process.h"
#include "quad.h"
#include "sync.h"

// The demo's frame composition, as the runner draws it, into floating-point
// targets of a chosen size: the shipped scenes draw into the composer's HDR
// target and the shipped post program reads it into a second target that
// stands in for the window, in floats so values past 1 would show. The tracks
// live in a sync device of its own in a temporary folder and have no keys.
// Needs a current context (a GlWindow).
class OffscreenDemo {
public:
    // The shipped scenes below resRoot, a folder ending in '/'.
    OffscreenDemo(const std::string& resRoot, int width, int height);
    ~OffscreenDemo();
    OffscreenDemo(const OffscreenDemo&) = delete;
    OffscreenDemo& operator=(const OffscreenDemo&) = delete;

    // False when a program did not build; nothing may be drawn then.
    bool ok() const { return composer.allBuilt(); }

    // Inputs of a busy moment: a mid-tunnel camera and the band sums of a drum
    // hit in the demo's music (the bass band leads, the treble rings at a tenth).
    SceneUniforms typicalUniforms() const;
    // The value of the demo's shared uniform of that name, in uniforms made by typicalUniforms.
    float& shared(SceneUniforms& uniforms, const std::string& name) const;

    void drawScene(unsigned scene, const SceneUniforms& uniforms);
    void drawPost(unsigned scene);

    std::vector<Rgba> scenePixels() const;
    std::vector<Rgba> postPixels() const;

private:
    int width;
    int height;
    TempDir folder;
    sync_device* device;
    Quad quad;
    FrameComposer composer;
    FrameBuffer screenTarget;
};

float luminance(const Rgba& pixel);
