/*
 * Runs Texture against a live OpenGL context and checks the results by asking GL itself. Each test
 * gets its own window, quad and framebuffer; two tests draw into a texture through drawInto, then
 * bind it with bindRead and read its texels back. GL's current bindings are the shared state, so
 * the order of calls matters, and several checks are about which binding a call leaves behind. The
 * last three tests capture the reports that creating or resizing a texture makes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glProgram.h"
#include "glWindow.h"
#include "quad.h"
#include "reportCapture.h"
#include "texture.h"

namespace {
// Half-float channels hold values outside 0 to 1, which the drawing tests rely on.
const TextureParams HDR
    = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER};
// The four sampling values all differ, so a filter or wrap mode put in another's place shows up.
const TextureParams BYTES = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_LINEAR, GL_REPEAT, GL_MIRRORED_REPEAT};

class TextureTest : public testing::Test {
protected:
    void SetUp() override
    {
        // GL calls need a context; a fatal failure here also keeps the test body from running.
        ASSERT_TRUE(window.ok());
        glGenFramebuffers(1, &framebuffer);
    }
    void TearDown() override { glDeleteFramebuffers(1, &framebuffer); }

    // Draws the fragment shader over a texture attached through Texture::bindWrite.
    void drawInto(const Texture& texture, const char* fragment, int width, int height)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        texture.bindWrite(GL_COLOR_ATTACHMENT0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        GLuint program = buildProgram(PASS_THROUGH_VERTEX, fragment);
        glUseProgram(program);
        glViewport(0, 0, width, height);
        quad.render();
        // The program is still current, so GL only marks it for deletion and frees it once another
        // one replaces it.
        glDeleteProgram(program);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Members are built in this order and destroyed in reverse, so the window outlives the quad.
    GlWindow window{32, 32};
    Quad quad;
    GLuint framebuffer = 0;
};
}

TEST_F(TextureTest, DrawnThroughBindWriteAndReadThroughTheSamplerUnit)
{
    Texture texture(8, 4, HDR);
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), 0);
    drawInto(texture, R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(7.5, 0.5, -2.0, 1.0); })",
             8, 4);

    GLuint program = buildProgram(PASS_THROUGH_VERTEX, R"(#version 410 core
uniform sampler2D uImage;
out vec4 colour;
void main() { colour = texture(uImage, vec2(0.5)); })");
    glUseProgram(program);
    const GLint location = glGetUniformLocation(program, "uImage");
    // The sampler uniform must hold the unit's index, 3, not the enum GL_TEXTURE3. Unit 3 stays
    // active, which lets the readback below find the texture.
    texture.bindRead(GL_TEXTURE0 + 3, location);
    EXPECT_EQ(boundInteger(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE3));
    GLint sampler = -1;
    glGetUniformiv(program, location, &sampler);
    EXPECT_EQ(sampler, 3);

    std::vector<Rgba> texels = readBoundTexture();
    ASSERT_EQ(texels.size(), 8u * 4u);
    for (const Rgba& t : texels) {
        // A normalised format would clamp 7.5 to 1 and -2 to 0; both are exact in half floats.
        EXPECT_FLOAT_EQ(t.r, 7.5f);
        EXPECT_FLOAT_EQ(t.b, -2.0f);
    }
    glActiveTexture(GL_TEXTURE0);
    glDeleteProgram(program);
}

TEST_F(TextureTest, ResizeChangesTheSizeAndKeepsSampling)
{
    Texture texture(8, 8, BYTES);
    texture.resize(16, 2);
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), 0);
    // GL silently ignores a uniform location of -1, so no program is needed here.
    texture.bindRead(GL_TEXTURE0, -1);
    GLint width = 0, height = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(format, GL_RGBA8);
    expectBoundSampling(GL_NEAREST, GL_LINEAR, GL_REPEAT, GL_MIRRORED_REPEAT);
}

TEST_F(TextureTest, GenMipmapAveragesLevelZeroAndKeepsEveryBinding)
{
    Texture texture(4, 4, HDR);
    drawInto(texture, R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(gl_FragCoord.xy, 0.0, 1.0); })",
             4, 4);

    // A texture of its own is bound, since with 0 bound a plain unbind would look like a restore.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    texture.genMipmap();
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), static_cast<GLint>(other));

    texture.bindRead(GL_TEXTURE0, -1);
    // Level 0 holds pixel centres 0.5 to 3.5; each level-1 texel averages a 2x2 block of them.
    std::vector<Rgba> level1 = readBoundTexture(1);
    // Level 1 of a 4x4 texture is 2x2. Index 1 is its second column in the bottom row: red (2.5 +
    // 3.5) / 2 = 3, green (0.5 + 1.5) / 2 = 1.
    ASSERT_EQ(level1.size(), 4u);
    EXPECT_NEAR(level1[1].r, 3.0f, 1e-3f);
    EXPECT_NEAR(level1[1].g, 1.0f, 1e-3f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &other);
}

TEST_F(TextureTest, ValidTextureAndResizePrintNothing)
{
    ReportCapture said;
    Texture texture(8, 8, HDR);
    texture.resize(64, 16);
    EXPECT_EQ(said.text(), "");
}

TEST_F(TextureTest, CreationErrorIsReportedWithItsCode)
{
    const TextureParams bad = {0x1234, GL_RGBA, GL_FLOAT, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT};
    // The same call on its own tells which error this driver raises for it.
    GLuint probe = 0;
    glGenTextures(1, &probe);
    glBindTexture(GL_TEXTURE_2D, probe);
    glTexImage2D(GL_TEXTURE_2D, 0, 0x1234, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
    // Reading the error also clears it, so the probe's error cannot be mistaken for the
    // constructor's.
    const GLenum expected = glGetError();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &probe);
    ASSERT_NE(expected, static_cast<GLenum>(GL_NO_ERROR));

    ReportCapture said;
    Texture texture(4, 4, bad);
    EXPECT_EQ(said.reported(),
              (std::vector<ReportCapture::Line>{{Severity::warning, "[texture] Error creating texture"},
                                                {Severity::warning, "Error code: " + std::to_string(expected)}}));
    // The error was consumed when it was reported, so later checks don't see it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, ResizeErrorIsReportedWithItsCode)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    Texture texture(4, 4, BYTES);
    ReportCapture said;
    // One texel over the limit is an invalid value by GL's own rules, so the code is fixed and
    // needs no probe.
    texture.resize(static_cast<unsigned>(maxSize) + 1, 4);
    EXPECT_EQ(said.lines(),
              (std::vector<std::string>{"[texture] Error resizing texture", "Error code: 1281"}));  // GL_INVALID_VALUE
}
