/*
 * Checks how float uniforms are read from shader source text and turned into track names, without
 * a window or a compiler. The first test passes strings to the parser, the second runs files with
 * an include through tracksFromShader().
 */
#include <gtest/gtest.h>

#include "process.h"
#include "shaderUniforms.h"

TEST(ShaderUniforms, FloatUniformsAreFoundInTheOrderTheSourceDeclaresThem)
{
    struct Case {
        const char* source;
        std::vector<std::string> names;
    };
    // Near misses: the comma inside min(1.0, 2.0) must not split the declaration, while the one
    // before b must. Arrays, other types, block members and commented text give no name, and a
    // repeated declaration gives one.
    const Case cases[] = {
        {"uniform float speed;\nuniform float hue = 0.5;\n", {"speed", "hue"}},
        {"uniform highp float a = min(1.0, 2.0), b;\n", {"a", "b"}},
        {"layout(location = 3) uniform float placed;\n", {"placed"}},
        {"uniform float uFFT[8];\nuniform vec2 uRes;\nuniform int count;\n", {}},
        {"// uniform float commented;\n/* uniform float blocked;\n*/ uniform float after;\n", {"after"}},
        {"#define uniform\nuniform float kept;\n", {"kept"}},
        {"uniform Block { float inBlock; } block;\nuniform float outside;\n", {"outside"}},
        {"uniform float twice;\nvoid main() { float local = 1.0; }\nuniform float twice;\n", {"twice"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(declaredFloatUniforms(c.source), c.names) << c.source;
}

// The include is followed where it stands, and what the frame feeds (or a
// shared uniform) is never a track of the scene.
TEST(ShaderUniforms, TracksComeFromTheShaderAndItsIncludesLessWhatIsFed)
{
    TempDir dir;
    writeFile(dir.file("common.glsl"), "uniform float uTime;\nuniform float glow = 2.0;\n");
    writeFile(dir.file("rings.frag"),
              "#version 410 core\nuniform float speed;\n#include \"common.glsl\"\n"
              "uniform float uFlash;\nuniform float hue = 1.5;\nout vec4 c;\n"
              "void main() { c = vec4(speed); }\n");
    // glow stands between speed and hue because its include does. uTime and uFlash are dropped as
    // fed, one from each file.
    EXPECT_EQ(tracksFromShader("rings", dir.file("rings.frag"), {"uTime", "uFlash"}),
              (std::vector<std::string>{"rings:speed", "rings:glow", "rings:hue"}));
    EXPECT_EQ(tracksFromShader("rings", dir.file("missing.frag"), {}), std::vector<std::string>{});
}
