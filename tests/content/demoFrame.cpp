/*
 * Draws the two passes of the demo into float textures and reads them back for inspection.
 * drawScene fills the HDR target with a given scene program, and drawPost samples that target into
 * the screen target, so it needs a scene drawn first. The constructor loads the post program,
 * which stays null when it did not build, and drawPost uses it without a check.
 */
#include "demoFrame.h"

namespace {
// The root must end in a slash, because the folder name is appended directly.
const std::string SHADER_DIR = std::string(KELVANE_RES_ROOT) + "shader/";
// The runner's HDR target: half floats, no wrap-around at the edges.
const TextureParams HDR = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER};
// Stands in for the window, in floats so that values past 1 would show.
const TextureParams SCREEN = {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};

// glGetTexImage copies the whole texture bound to the active unit, so the bind comes first and
// width and height must be those of the target; smaller ones would overrun the vector. Rows arrive
// bottom first.
std::vector<Rgba> readTarget(const FrameBuffer& target, int width, int height)
{
    target.bindRead(0, GL_TEXTURE0, -1);
    std::vector<Rgba> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}
}

DemoFrame::DemoFrame(int width, int height)
    : width(width), height(height),
      hdrTarget(static_cast<unsigned>(width), static_cast<unsigned>(height), {HDR}, 0, 0),
      screenTarget(static_cast<unsigned>(width), static_cast<unsigned>(height), {SCREEN}, 0, 0),
      post(loadScene("post_frag.glsl"))
{
}

std::unique_ptr<ShaderProgram> DemoFrame::loadScene(const std::string& fragmentFile)
{
    auto program = std::make_unique<ShaderProgram>(SHADER_DIR + "basic_vert.glsl", SHADER_DIR + fragmentFile);
    return isBuilt(*program) ? std::move(program) : nullptr;
}

void DemoFrame::drawScene(const ShaderProgram& scene, const SceneInputs& inputs)
{
    const float resolution[2] = {static_cast<float>(width), static_cast<float>(height)};
    const float mouse[2] = {0.0f, 0.0f};
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    // glUniform calls act on the current program, so the bind must precede them. GL ignores
    // uploads to location -1.
    scene.bind();
    hdrTarget.bindWrite();
    glViewport(0, 0, width, height);
    glUniform1f(scene.getULoc("uTime", false), inputs.time);
    glUniform2fv(scene.getULoc("uRes", false), 1, resolution);
    glUniform2fv(scene.getULoc("uMPos", false), 1, mouse);
    glUniform3fv(scene.getULoc("uColor", false), 1, zero);
    glUniform3fv(scene.getULoc("uPos", false), 1, zero);
    // The count must match the size of the fft array in SceneInputs.
    glUniform1fv(scene.getULoc("uFFT", false), 8, inputs.fft.data());
    glUniform1f(scene.getULoc("uPlasma", false), inputs.plasma);
    glUniform1f(scene.getULoc("uVertical", false), inputs.vertical);
    glUniform1f(scene.getULoc("uDistance", false), inputs.distance);
    glUniform1f(scene.getULoc("uZoom", false), inputs.zoom);
    quad.render();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void DemoFrame::drawPost(float sceneIndex)
{
    const float resolution[2] = {static_cast<float>(width), static_cast<float>(height)};
    screenTarget.bindWrite();
    glViewport(0, 0, width, height);
    post->bind();
    glUniform2fv(post->getULoc("uRes", false), 1, resolution);
    glUniform1f(post->getULoc("uScene", false), sceneIndex);
    hdrTarget.bindRead(0, GL_TEXTURE0, post->getULoc("uHdrSampler", false));
    quad.render();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

std::vector<Rgba> DemoFrame::scenePixels() const
{
    return readTarget(hdrTarget, width, height);
}

std::vector<Rgba> DemoFrame::postPixels() const
{
    return readTarget(screenTarget, width, height);
}

bool isBuilt(const ShaderProgram& program)
{
    // Clears the current program first, so one left over from an earlier draw is not mistaken for
    // this one. No program is current afterwards, so callers must bind again before drawing.
    glUseProgram(0);
    program.bind();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(0);
    return current != 0;
}

float luminance(const Rgba& pixel)
{
    // Rec. 709 weights, which sum to 1: a grey of 0.5 stays 0.5, while pure green gives 0.7152.
    return 0.2126f * pixel.r + 0.7152f * pixel.g + 0.0722f * pixel.b;
}
