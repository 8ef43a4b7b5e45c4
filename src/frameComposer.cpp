/*
 * Draws one frame of a demo in two passes over a full-screen quad: the chosen scene into an HDR
 * texture, then the post shader from that texture into the caller's output. draw() first gathers
 * the frame's values, folding the spectrum and reading the shared tracks, then runs the passes.
 * Their order matters: the scene pass leaves the output bound for the post pass, which binds none
 * itself, and the post pass leaves the viewport that the next scene pass draws with.
 */
#include "frameComposer.h"

#include <cmath>

#include "frameUniforms.h"
#include "rowClock.h"

// Half floats, so highlights above white reach the post pass for its bloom; no
// wrap-around at the edges.
const TextureParams FrameComposer::HDR_TARGET
    = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER};

namespace {
const float ORIGIN[3] = {0.0f, 0.0f, 0.0f};  // uColor and uPos: no scene moves them yet
// A shared uniform whose track has no keys (see SceneUniforms::shared).
const float NO_KEYS = std::nanf("");
// Every program draws the full-screen quad through the same vertex shader.
const char* const VERTEX_SHADER = "shader/basic_vert.glsl";
// The post pass of a project that has none shows the scene pass as it is.
const char* const UNCHANGED_POST_SHADER = "shader/unchanged_post_frag.glsl";

float trackValue(const sync_track* track, double row)
{
    return static_cast<float>(sync_get_val(track, row));
}

void bindOutput(const FrameBuffer* output)
{
    // Also takes the HDR target off the draw binding, since the post pass samples its texture and
    // must not be drawing into it.
    if (output)
        output->bindWrite();
    else
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}
}

FrameComposer::FrameComposer(const Project& project, const std::string& resRoot, sync_device* device, const Quad& quad,
                             int width, int height)
    : quad(quad),
      sceneTrack(sync_get_track(device, project.sceneTrack.c_str())),
      beatsPerRow(rowClock::beatsPerRow(project.beatsPerMinute, project.rowRate()))
{
    for (const SharedUniform& uniform : project.sharedUniforms) {
        sharedNames.push_back(uniform.name);
        sharedTracks.push_back(sync_get_track(device, uniform.track.c_str()));
    }
    frame.shared.resize(sharedNames.size());

    const std::string vertexPath = resRoot + VERTEX_SHADER;
    for (const SceneDefinition& scene : project.scenes)
        scenes.push_back(
            std::make_unique<Scene>(std::vector<std::string>{vertexPath, scene.fragmentShader}, scene.tracks, device,
                                    scene.tracksFromShader ? scene.name : std::string(), project.fedUniforms()));
    // No renderbuffer: with the depth test off neither pass needs one.
    hdr = std::make_unique<FrameBuffer>(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        std::vector<TextureParams>{HDR_TARGET}, 0, 0);
    const std::string postPath = project.postShader.empty() ? resRoot + UNCHANGED_POST_SHADER : project.postShader;
    post = std::make_unique<ShaderProgram>(vertexPath, postPath, "");
}

bool FrameComposer::allBuilt() const
{
    for (const auto& scene : scenes)
        if (!scene->isBuilt())
            return false;
    return post->isBuilt();
}

void FrameComposer::resize(int width, int height)
{
    // The viewport stays at the old size until a post pass or the caller sets it, and the next
    // scene pass draws with it.
    hdr->resize(static_cast<unsigned>(width), static_cast<unsigned>(height));
}

unsigned FrameComposer::sceneAt(double row) const
{
    return sceneFor(sync_get_val(sceneTrack, row), sceneCount());
}

unsigned FrameComposer::sceneFor(double sceneTrackValue, unsigned sceneCount)
{
    // Narrowed before comparing, so a value just under a whole number can round up: 1.99999999
    // becomes 2.
    const float value = static_cast<float>(sceneTrackValue);
    const float last = static_cast<float>(sceneCount - 1);
    if (!(value > 0.0f))  // also catches NaN
        return 0;
    // With three scenes last is 2: 1.9 gives scene 1, while 2 and 7 give scene 2. Testing both
    // ends first keeps the cast in range, as converting a float that unsigned cannot hold is
    // undefined. sceneCount must be at least 1, since 0 - 1 wraps.
    if (value >= last)
        return sceneCount - 1;
    return static_cast<unsigned>(value);
}

int FrameComposer::sharedUniformIndex(const std::string& name) const
{
    for (size_t i = 0; i < sharedNames.size(); ++i)
        if (sharedNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

void FrameComposer::reload(unsigned scene)
{
    scenes[scene]->reload();
    post->reload();
}

void FrameComposer::draw(unsigned scene, const FrameInputs& inputs, const FrameBuffer* output,
                         GpuProfiler* scenePassProfiler, GpuProfiler* postPassProfiler)
{
    SceneUniforms& uniforms = frame;
    uniforms.row = inputs.row;
    uniforms.time = inputs.time;
    uniforms.resolution[0] = static_cast<float>(inputs.width);
    uniforms.resolution[1] = static_cast<float>(inputs.height);
    uniforms.cursor[0] = inputs.cursor[0];
    uniforms.cursor[1] = inputs.cursor[1];
    // Each call moves the smoothing on by one frame, so it belongs here once per frame; the passes
    // on their own do not fold.
    bands.fold(inputs.spectrum, uniforms.bands);
    // An empty track would read as 0 and overwrite the shader's initializer, so it is marked with
    // NaN instead.
    for (size_t i = 0; i < sharedTracks.size(); ++i)
        uniforms.shared[i] = sync_key_count(sharedTracks[i]) > 0 ? trackValue(sharedTracks[i], inputs.row) : NO_KEYS;

    if (scenePassProfiler)
        scenePassProfiler->startSample();
    drawScenePass(scene, uniforms, output);
    if (scenePassProfiler)
        scenePassProfiler->endSample();

    if (postPassProfiler)
        postPassProfiler->startSample();
    drawPostPass(scene, inputs.width, inputs.height);
    if (postPassProfiler)
        postPassProfiler->endSample();
}

void FrameComposer::drawScenePass(unsigned sceneIndex, const SceneUniforms& uniforms, const FrameBuffer* output)
{
    const Scene& scene = *scenes[sceneIndex];
    // Comes first, because glUniform calls set values in the program in use.
    scene.bind(uniforms.row);
    hdr->bindWrite();
    // data() can serve as a C string here because each view covers a whole literal.
    glUniform1f(scene.getULoc(frameUniform::TIME.data()), uniforms.time);
    glUniform1f(scene.getULoc(frameUniform::ROW.data()), static_cast<float>(uniforms.row));
    glUniform1f(scene.getULoc(frameUniform::BEAT.data()), static_cast<float>(uniforms.row * beatsPerRow));
    glUniform2fv(scene.getULoc(frameUniform::RESOLUTION.data()), 1, uniforms.resolution);
    glUniform2fv(scene.getULoc(frameUniform::CURSOR.data()), 1, uniforms.cursor);
    glUniform3fv(scene.getULoc(frameUniform::COLOUR.data()), 1, ORIGIN);
    glUniform3fv(scene.getULoc(frameUniform::POSITION.data()), 1, ORIGIN);
    glUniform1fv(scene.getULoc(frameUniform::SPECTRUM.data()), SpectrumBands::BAND_COUNT, uniforms.bands);
    // A value a picture does not give reads as a track without keys does:
    // the scene's own initializer.
    for (size_t i = 0; i < sharedNames.size(); ++i) {
        const GLint location = scene.getULoc(sharedNames[i]);
        const float value = i < uniforms.shared.size() ? uniforms.shared[i] : NO_KEYS;
        // Uploaded even for NaN: a uniform keeps its last value, so skipping the call would leave,
        // say, 0.7 from an earlier picture where the initializer belongs.
        glUniform1f(location, std::isnan(value) ? scene.initialValue(location) : value);
    }
    quad.render();
    bindOutput(output);
}

void FrameComposer::drawPostPass(unsigned scene, int width, int height)
{
    const float resolution[2] = {static_cast<float>(width), static_cast<float>(height)};
    glViewport(0, 0, width, height);
    post->bind();
    glUniform2fv(post->getULoc("uRes", false), 1, resolution);
    glUniform1f(post->getULoc("uScene", false), static_cast<float>(scene));
    // Comes after post->bind(), since bindRead sets the sampler in the current program; unit
    // GL_TEXTURE0 is passed as 0.
    hdr->bindRead(0, GL_TEXTURE0, post->getULoc("uHdrSampler", false));
    quad.render();
}
