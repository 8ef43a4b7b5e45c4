#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "frameBuffer.h"
#include "glWindow.h"
#include "quad.h"
#include "shaderProgram.h"

// What the runner feeds a scene in one frame.
struct SceneInputs {
    float time = 12.0f;
    float plasma = 0.4f;
    float vertical = 0.2f;
    float distance = 3.0f;
    float zoom = 0.3f;
    // Band sums of a drum hit in the demo's music: the bass band leads, the
    // treble bands ring at a tenth of it.
    std::array<float, 8> fft{0.2f, 0.08f, 0.1f, 0.11f, 0.13f, 0.14f, 0.13f, 0.14f};
};

// The demo's two passes, as the runner draws them, into floating-point
// targets of a chosen size: a scene program from the shipped resources draws
// into the HDR target, the shipped post program reads it into a second one.
// Needs a current context (a GlWindow).
class DemoFrame {
public:
    DemoFrame(int width, int height);
    DemoFrame(const DemoFrame&) = delete;
    DemoFrame& operator=(const DemoFrame&) = delete;

    // False when the post program did not build; nothing may be drawn then.
    bool ok() const { return post != nullptr; }

    // Builds a program from the shipped vertex shader and a fragment shader
    // below res/shader/; null when it did not build.
    static std::unique_ptr<ShaderProgram> loadScene(const std::string& fragmentFile);

    // The scene pass, with every scene uniform the runner sets.
    void drawScene(const ShaderProgram& scene, const SceneInputs& inputs);
    // The post pass over the last scene picture.
    void drawPost(float sceneIndex);

    std::vector<Rgba> scenePixels() const;
    std::vector<Rgba> postPixels() const;

private:
    int width;
    int height;
    Quad quad;
    FrameBuffer hdrTarget;
    FrameBuffer screenTarget;
    std::unique_ptr<ShaderProgram> post;
};

// Whether the program object is real: bind() makes it current only then.
bool isBuilt(const ShaderProgram& program);

float luminance(const Rgba& pixel);
