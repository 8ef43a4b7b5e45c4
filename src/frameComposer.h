#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frameBuffer.h"
#include "gpuProfiler.h"
#include "quad.h"
#include "scene.h"
#include "shaderProgram.h"
#include "spectrumBands.h"
#include "sync.h"

// What one frame is drawn from. The caller owns every pointer; they are read
// during draw() only.
struct FrameInputs {
    double row = 0.0;             // the fractional row every track is read at
    float time = 0.0f;            // uTime, in seconds
    int width = 0;                // size of the picture in pixels: uRes, the HDR
    int height = 0;               // target (see resize) and the post pass's viewport
    const float* cursor = nullptr;    // uMPos: two floats, normalised device coordinates, y up
    const float* spectrum = nullptr;  // SpectrumBands::SPECTRUM_SIZE bins of the music at this frame
};

// The values a scene pass sets besides the scene's own tracks.
struct SceneUniforms {
    double row = 0.0;  // the scene's own tracks are read here
    float time = 0.0f;
    float resolution[2] = {0.0f, 0.0f};
    float cursor[2] = {0.0f, 0.0f};
    float bands[SpectrumBands::BAND_COUNT] = {};
    float plasma = 0.0f;
    float vertical = 0.0f;
    float distance = 0.0f;
    float zoom = 0.0f;
};

// One frame of the demo, drawn the same way in the runner's window and in the
// capture program's off-screen target: the scene the track "activeScene"
// chooses, the music spectrum folded into smoothed bands, the scene pass into a
// floating-point HDR target and the post pass into the caller's output.
//
// It owns the three scenes, the post program and the HDR target, and reads its
// tracks from the sync device it was given; the row, the clock, the size, the
// cursor and the spectrum come from the caller each frame, so nothing here
// knows where they came from. Every call needs the OpenGL context that was
// current at construction, current on the calling thread. No OpenGL capability
// is enabled: depth test, blending and culling stay off in both passes.
class FrameComposer {
public:
    static constexpr unsigned SCENE_COUNT = 3;

    // In this order: registers the tracks "activeScene", "plasma", "vertical",
    // "distance" and "zoom" in device (the order they are saved and requested
    // from an editor in), builds scenes 0, 1 and 2 from resRoot's shader files
    // (scene 1 registers the track with the empty name), the HDR target at
    // width x height and the post program. A program that does not build is
    // reported by ShaderProgram and leaves that pass drawing nothing; see
    // allBuilt(). resRoot ends in '/'; quad and device must outlive this.
    FrameComposer(const std::string& resRoot, sync_device* device, const Quad& quad, int width, int height);
    FrameComposer(const FrameComposer&) = delete;
    FrameComposer& operator=(const FrameComposer&) = delete;

    // Whether every scene program and the post program built.
    bool allBuilt() const;

    // The HDR target's new size; call it before drawing a frame of another size.
    void resize(int width, int height);

    // The scene "activeScene" chooses at row.
    unsigned sceneAt(double row) const;
    // The scene for a value of "activeScene": truncated toward zero as a float;
    // values outside the scene list pick the nearest scene, so a stray key never
    // leaves the screen empty.
    static unsigned sceneFor(double activeSceneValue);

    // Rebuilds the programs of that scene and of the post pass whose files
    // changed since they were built; the others are left alone.
    void reload(unsigned scene);

    // Folds the spectrum into the bands (see SpectrumBands), then runs the scene
    // pass and the post pass of the given scene. The post pass draws into
    // output, or into the default framebuffer (the window) when output is null,
    // and leaves it bound for drawing with the viewport at the frame's size.
    // The scene pass draws with the viewport in place, which must already be
    // the frame's size (the previous post pass leaves it so). Each profiler,
    // when given, times its pass.
    void draw(unsigned scene, const FrameInputs& inputs, const FrameBuffer* output,
              GpuProfiler* scenePassProfiler = nullptr, GpuProfiler* postPassProfiler = nullptr);

    // The two passes on their own, for pictures with chosen inputs.
    // drawScenePass leaves output (or the default framebuffer) bound for drawing.
    void drawScenePass(unsigned scene, const SceneUniforms& uniforms, const FrameBuffer* output);
    void drawPostPass(unsigned scene, int width, int height);

    // The scene pass's picture, for reading back.
    const FrameBuffer& hdrTarget() const { return *hdr; }
    // Starts the band smoothing again, as at the first frame.
    void resetBands() { bands.reset(); }

private:
    const Quad& quad;
    const sync_track* activeScene;
    const sync_track* plasma;
    const sync_track* vertical;
    const sync_track* distance;
    const sync_track* zoom;
    std::vector<std::unique_ptr<Scene>> scenes;
    std::unique_ptr<FrameBuffer> hdr;
    std::unique_ptr<ShaderProgram> post;
    SpectrumBands bands;
};
