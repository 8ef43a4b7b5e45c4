#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frameBuffer.h"
#include "gpuProfiler.h"
#include "project.h"
#include "quad.h"
#include "scene.h"
#include "shaderProgram.h"
#include "spectrumBands.h"
#include "sync.h"

// What one frame is drawn from. The caller owns every pointer; they are read
// during draw() only.
struct FrameInputs {
    double row = 0.0;  // the fractional row every track is read at
    float time = 0.0f;  // uTime, in seconds
    int width = 0;  // size of the picture in pixels: uRes, the HDR
    int height = 0;  // target (see resize) and the post pass's viewport
    const float* cursor = nullptr;  // uMPos: two floats, normalised device coordinates, y up
    const float* spectrum = nullptr;  // SpectrumBands::SPECTRUM_SIZE bins of the music at this frame
};

// The values a scene pass sets besides the scene's own tracks.
struct SceneUniforms {
    double row = 0.0;  // the scene's own tracks are read here
    float time = 0.0f;
    float resolution[2] = {0.0f, 0.0f};
    float cursor[2] = {0.0f, 0.0f};
    float bands[SpectrumBands::BAND_COUNT] = {};
    // The project's shared uniforms, in its order (see sharedUniformIndex); NaN
    // for a track without keys, which gives each scene its own initializer.
    std::vector<float> shared;
};

// One frame of a demo, drawn the same way in the runner's window and in the
// capture program's off-screen target: the scene the project's scene track
// chooses, the music spectrum folded into smoothed bands, the scene pass into a
// floating-point HDR target and the post pass into the caller's output.
//
// It owns the project's scenes, the post program and the HDR target, and reads
// its tracks from the sync device it was given; the row, the clock, the size,
// the cursor and the spectrum come from the caller each frame, so nothing here
// knows where they came from. Every call needs the OpenGL context that was
// current at construction, current on the calling thread. No OpenGL capability
// is enabled: depth test, blending and culling stay off in both passes.
class FrameComposer {
public:
    // In this order: registers the project's scene track and its shared
    // uniforms' tracks in device (found when already there; the order they are
    // saved and requested from an editor in), builds its scenes in order (each
    // registers its own tracks), the HDR target at width x height and the post
    // program. Every program's vertex shader, and the post shader of a project
    // without one, are resRoot's (a folder ending in '/'). A program that does
    // not build is reported by ShaderProgram and leaves that pass drawing
    // nothing; see allBuilt(). quad and device must outlive this.
    FrameComposer(const Project& project, const std::string& resRoot, sync_device* device, const Quad& quad, int width,
                  int height);
    FrameComposer(const FrameComposer&) = delete;
    FrameComposer& operator=(const FrameComposer&) = delete;

    // Whether every scene program and the post program built.
    bool allBuilt() const;

    // The HDR target's colour format, for a caller that must know before
    // construction whether the context can hold a target of its size.
    static const TextureParams HDR_TARGET;

    // The HDR target's new size; call it before drawing a frame of another size.
    void resize(int width, int height);

    // The scene the scene track chooses at row.
    unsigned sceneAt(double row) const;
    // The scene for a value of the scene track among sceneCount scenes:
    // truncated toward zero as a float; values outside the scene list pick the
    // nearest scene, so a stray key never leaves the screen empty.
    static unsigned sceneFor(double sceneTrackValue, unsigned sceneCount);
    unsigned sceneCount() const { return static_cast<unsigned>(scenes.size()); }
    // Where a shared uniform's value goes in SceneUniforms::shared; -1 for a
    // name the project does not share.
    int sharedUniformIndex(const std::string& name) const;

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
    // Folds a frame's spectrum into the band smoothing without drawing it. The
    // smoothing reaches two frames back, so a capture that starts at frame k
    // folds frames k - 2 and k - 1 first and then draws what a capture from
    // frame 0 draws at k.
    void foldWithoutDrawing(const float* spectrum)
    {
        float unused[SpectrumBands::BAND_COUNT];
        bands.fold(spectrum, unused);
    }

private:
    const Quad& quad;
    const sync_track* sceneTrack;
    // uBeat from the row: the beats of the music's own tempo, not the row
    // grid's, since the clock's rows a second are truncated (23 rows against
    // 23.33 at 175 BPM and 8 rows a beat) and the pulse must stay on the music.
    double beatsPerRow;
    std::vector<std::string> sharedNames;  // uniform names, in the project's order
    std::vector<const sync_track*> sharedTracks;  // the track of each
    SceneUniforms frame;  // reused by draw(), so a frame allocates nothing
    std::vector<std::unique_ptr<Scene>> scenes;
    std::unique_ptr<FrameBuffer> hdr;
    std::unique_ptr<ShaderProgram> post;
    SpectrumBands bands;
};
