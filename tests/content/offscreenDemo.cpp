/*
 * Draws the demo's two passes through a FrameComposer into textures and reads them back as float
 * pixels. The scene pass fills the composer's HDR target; the post pass reads that and writes to
 * screenTarget, which takes the window's place. Callers get their inputs from typicalUniforms,
 * adjust them through shared, draw, and then fetch the pixels of either pass.
 */
#include "offscreenDemo.h"

#include <algorithm>
#include <iterator>

namespace {
const TextureParams SCREEN
    = {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};

// Copies the whole texture back, so width and height must be those of the target: glGetTexImage
// writes as many pixels as the texture has, whatever the size of the vector.
std::vector<Rgba> readTarget(const FrameBuffer& target, int width, int height)
{
    target.bindRead(0, GL_TEXTURE0, -1);
    std::vector<Rgba> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    // Unbinds the texture so that a later pass drawing into it does not also have it bound as an
    // input.
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

sync_device* deviceIn(const TempDir& folder)
{
    return sync_create_device((folder.path() + "/sync").c_str());
}
}

// Members are initialised in the order the header declares them: the folder exists before the
// device that points into it, and the device and quad before the composer that takes them.
OffscreenDemo::OffscreenDemo(const std::string& resRoot, int width, int height)
    : width(width),
      height(height),
      device(deviceIn(folder)),
      composer(builtInProject(resRoot), resRoot, device, quad, width, height),
      screenTarget(static_cast<unsigned>(width), static_cast<unsigned>(height), {SCREEN}, 0, 0)
{
    glViewport(0, 0, width, height);  // the scene pass draws with the viewport in place
}

OffscreenDemo::~OffscreenDemo()
{
    // The folder is removed only after this body, so it outlives the device.
    sync_destroy_device(device);
}

SceneUniforms OffscreenDemo::typicalUniforms() const
{
    SceneUniforms uniforms;
    uniforms.time = 12.0f;
    uniforms.resolution[0] = static_cast<float>(width);
    uniforms.resolution[1] = static_cast<float>(height);
    const float drumHit[SpectrumBands::BAND_COUNT] = {0.2f, 0.08f, 0.1f, 0.11f, 0.13f, 0.14f, 0.13f, 0.14f};
    std::copy(std::begin(drumHit), std::end(drumHit), uniforms.bands);
    // Must come before the calls to shared, which index into this vector and do not grow it.
    uniforms.shared.resize(4);
    shared(uniforms, "uPlasma") = 0.4f;
    shared(uniforms, "uVertical") = 0.2f;
    shared(uniforms, "uDistance") = 3.0f;
    shared(uniforms, "uZoom") = 0.3f;
    return uniforms;
}

float& OffscreenDemo::shared(SceneUniforms& uniforms, const std::string& name) const
{
    // An index outside the vector makes at() throw; a negative one does too, as the cast turns it
    // into a huge number.
    return uniforms.shared.at(static_cast<size_t>(composer.sharedUniformIndex(name)));
}

void OffscreenDemo::drawScene(unsigned scene, const SceneUniforms& uniforms)
{
    composer.drawScenePass(scene, uniforms, &screenTarget);
}

void OffscreenDemo::drawPost(unsigned scene)
{
    // Sends the post pass to the float target; otherwise it would land in whichever framebuffer
    // was bound last.
    screenTarget.bindWrite();
    composer.drawPostPass(scene, width, height);
}

std::vector<Rgba> OffscreenDemo::scenePixels() const
{
    return readTarget(composer.hdrTarget(), width, height);
}

std::vector<Rgba> OffscreenDemo::postPixels() const
{
    return readTarget(screenTarget, width, height);
}

float luminance(const Rgba& pixel)
{
    // The Rec. 709 weights add up to 1, so white at 1.0 gives 1.0 and brighter pixels go above it.
    return 0.2126f * pixel.r + 0.7152f * pixel.g + 0.0722f * pixel.b;
}
