#include "frameComposer.h"

#include "song.h"

namespace {
// The HDR target: half floats, so highlights above white reach the post pass
// for its bloom; no wrap-around at the edges.
const TextureParams HDR = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER};
const float ORIGIN[3] = {0.0f, 0.0f, 0.0f};  // uColor and uPos: no scene moves them yet

float trackValue(const sync_track* track, double row)
{
    return static_cast<float>(sync_get_val(track, row));
}

void bindOutput(const FrameBuffer* output)
{
    if (output)
        output->bindWrite();
    else
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}
}

FrameComposer::FrameComposer(const std::string& resRoot, sync_device* device, const Quad& quad, int width,
                             int height)
    : quad(quad),
      activeScene(sync_get_track(device, song::ACTIVE_SCENE)),
      plasma(sync_get_track(device, song::PLASMA)),
      vertical(sync_get_track(device, song::VERTICAL)),
      distance(sync_get_track(device, song::DISTANCE)),
      zoom(sync_get_track(device, song::ZOOM))
{
    const std::string vertexPath = resRoot + "shader/basic_vert.glsl";
    scenes.push_back(std::make_unique<Scene>(
        std::vector<std::string>{vertexPath, resRoot + "shader/plasma3d_frag.glsl"}, std::vector<std::string>{},
        device));
    scenes.push_back(std::make_unique<Scene>(
        std::vector<std::string>{vertexPath, resRoot + "shader/aaltojavittu.glsl"},
        std::vector<std::string>{song::WAVE_FIELD}, device));
    scenes.push_back(std::make_unique<Scene>(
        std::vector<std::string>{vertexPath, resRoot + "shader/barfft_frag.glsl"}, std::vector<std::string>{},
        device));
    hdr = std::make_unique<FrameBuffer>(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        std::vector<TextureParams>{HDR}, 0, 0);
    post = std::make_unique<ShaderProgram>(vertexPath, resRoot + "shader/post_frag.glsl", "");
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
    hdr->resize(static_cast<unsigned>(width), static_cast<unsigned>(height));
}

unsigned FrameComposer::sceneAt(double row) const
{
    return sceneFor(sync_get_val(activeScene, row));
}

unsigned FrameComposer::sceneFor(double activeSceneValue)
{
    const float value = static_cast<float>(activeSceneValue);
    const float last = static_cast<float>(SCENE_COUNT - 1);
    if (!(value > 0.0f))  // also catches NaN
        return 0;
    if (value >= last)
        return SCENE_COUNT - 1;
    return static_cast<unsigned>(value);
}

void FrameComposer::reload(unsigned scene)
{
    scenes[scene]->reload();
    post->reload();
}

void FrameComposer::draw(unsigned scene, const FrameInputs& inputs, const FrameBuffer* output,
                         GpuProfiler* scenePassProfiler, GpuProfiler* postPassProfiler)
{
    SceneUniforms uniforms;
    uniforms.row = inputs.row;
    uniforms.time = inputs.time;
    uniforms.resolution[0] = static_cast<float>(inputs.width);
    uniforms.resolution[1] = static_cast<float>(inputs.height);
    uniforms.cursor[0] = inputs.cursor[0];
    uniforms.cursor[1] = inputs.cursor[1];
    bands.fold(inputs.spectrum, uniforms.bands);
    uniforms.plasma = trackValue(plasma, inputs.row);
    uniforms.vertical = trackValue(vertical, inputs.row);
    uniforms.distance = trackValue(distance, inputs.row);
    uniforms.zoom = trackValue(zoom, inputs.row);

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
    scene.bind(uniforms.row);
    hdr->bindWrite();
    glUniform1f(scene.getULoc("uTime"), uniforms.time);
    glUniform2fv(scene.getULoc("uRes"), 1, uniforms.resolution);
    glUniform2fv(scene.getULoc("uMPos"), 1, uniforms.cursor);
    glUniform3fv(scene.getULoc("uColor"), 1, ORIGIN);
    glUniform3fv(scene.getULoc("uPos"), 1, ORIGIN);
    glUniform1fv(scene.getULoc("uFFT"), SpectrumBands::BAND_COUNT, uniforms.bands);
    glUniform1f(scene.getULoc("uPlasma"), uniforms.plasma);
    glUniform1f(scene.getULoc("uVertical"), uniforms.vertical);
    glUniform1f(scene.getULoc("uDistance"), uniforms.distance);
    glUniform1f(scene.getULoc("uZoom"), uniforms.zoom);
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
    hdr->bindRead(0, GL_TEXTURE0, post->getULoc("uHdrSampler", false));
    quad.render();
}
