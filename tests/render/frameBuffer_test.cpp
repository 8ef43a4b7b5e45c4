/*
 * Draws into FrameBuffer targets in a live OpenGL context and checks them by reading texels,
 * pixels and binding state back. A typical test builds a target from a list of TextureParams,
 * fills it with a constant-colour program through drawInto, then binds one of its textures with
 * bindRead and compares the texels. Tests that expect a message put a ReportCapture in place
 * before the call that should print it. Bindings, the viewport and the active unit belong to the
 * context, not to a target, so they carry over from one step to the next and the order of binds,
 * draws and queries matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameBuffer.h"
#include "glProgram.h"
#include "glWindow.h"
#include "quad.h"
#include "reportCapture.h"

namespace {
// Float storage, so values below 0 and above 1 can survive. The last four fields are the minifying
// filter, magnifying filter, wrap S and wrap T.
const TextureParams HDR = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER};
// Both filters and both wraps differ from each other, so swapping either pair would show up in
// expectBoundSampling. Eight-bit channels round to steps of 1/255.
const TextureParams BYTES = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_LINEAR, GL_REPEAT, GL_MIRRORED_REPEAT};

// 2.5 and 40.0 lie above 1 and -0.75 lies below 0, so storage that clamps to 0..1 would alter
// three of the four channels.
const char* const CONSTANT_HDR = R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(2.5, -0.75, 40.0, 1.0); })";

class FrameBufferTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test draws without a
    // usable context.
    void SetUp() override { ASSERT_TRUE(window.ok()); }

    // Binds the target for drawing, as the scene pass does, and asks OpenGL what sits at an attachment.
    static GLint attached(const FrameBuffer& target, GLenum attachment, GLenum what)
    {
        // The query reads whatever is bound for drawing, and the target stays bound on return.
        // Some callers rely on that; those that go on to draw to the window must bind 0 again.
        target.bindWrite();
        // A failed query leaves -1, which differs from GL_NONE (0), so an error cannot pass for an
        // empty attachment.
        GLint value = -1;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, what, &value);
        return value;
    }

    void drawInto(const FrameBuffer& target, GLuint program, int width, int height)
    {
        glUseProgram(program);
        target.bindWrite();
        // The viewport is not part of a framebuffer object, so it has to be set to the target's
        // size here. It keeps that size afterwards, also for later draws to the window.
        glViewport(0, 0, width, height);
        quad.render();
    }

    // Declared before the quad so that the context exists when the quad is built and still exists
    // when the quad is destroyed.
    GlWindow window{32, 32};
    Quad quad;
};

bool isOneFramebufferLine(const ReportCapture& said)
{
    // Only the prefix is compared, so the rest of the message can change freely. The size test
    // comes first and keeps lines[0] from being read when nothing was reported.
    const std::vector<ReportCapture::Line>& lines = said.reported();
    return lines.size() == 1 && lines[0].severity == Severity::warning && lines[0].text.starts_with("[framebuffer] ");
}

void expectTexels(const std::vector<Rgba>& texels, Rgba expected, float tolerance)
{
    // With no texels the loop below would check nothing and pass. The ASSERT macros stop at the
    // first bad texel instead of reporting one failure per texel, but they return only from this
    // helper; the calling test carries on.
    ASSERT_FALSE(texels.empty());
    for (const Rgba& t : texels) {
        ASSERT_NEAR(t.r, expected.r, tolerance);
        ASSERT_NEAR(t.g, expected.g, tolerance);
        ASSERT_NEAR(t.b, expected.b, tolerance);
        ASSERT_NEAR(t.a, expected.a, tolerance);
    }
}
}

TEST_F(FrameBufferTest, FloatTargetKeepsValuesOutsideZeroToOne)
{
    FrameBuffer target(16, 8, {HDR}, 0, 0);
    // Construction has to bind the framebuffer and texture to set them up; these two checks
    // require that it puts both bindings back to 0.
    EXPECT_EQ(boundInteger(GL_DRAW_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), 0);

    GLuint program = buildProgram(PASS_THROUGH_VERTEX, CONSTANT_HDR);
    drawInto(target, program, 16, 8);
    // Only the draw binding moves: the read framebuffer is still the window's.
    EXPECT_NE(boundInteger(GL_DRAW_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(boundInteger(GL_READ_FRAMEBUFFER_BINDING), 0);

    // OpenGL silently ignores a uniform written to location -1, so this call is just a way to bind
    // texture 0 for reading back.
    target.bindRead(0, GL_TEXTURE0, -1);
    std::vector<Rgba> texels = readBoundTexture();
    EXPECT_EQ(texels.size(), 16u * 8u);
    expectTexels(texels, {2.5f, -0.75f, 40.0f, 1.0f}, 1e-3f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteProgram(program);
}

TEST_F(FrameBufferTest, TexturesReceiveFragmentOutputsInListOrder)
{
    // A new framebuffer object draws to colour attachment 0 alone, so the second texture gets its
    // colour only if the constructor also enabled attachment 1 as a draw buffer.
    FrameBuffer target(8, 8, {HDR, BYTES}, 0, 0);
    GLuint program = buildProgram(PASS_THROUGH_VERTEX, R"(#version 410 core
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;
void main() { first = vec4(3.0, 0.25, 0.5, 1.0); second = vec4(0.0, 1.0, 0.2, 0.6); })");
    drawInto(target, program, 8, 8);

    // Two textures take attachments 0 and 1, so 2 is the first that must be empty.
    EXPECT_EQ(attached(target, GL_COLOR_ATTACHMENT0 + 2, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
    target.bindRead(0, GL_TEXTURE0, -1);
    expectTexels(readBoundTexture(), {3.0f, 0.25f, 0.5f, 1.0f}, 1e-3f);
    target.bindRead(1, GL_TEXTURE0, -1);
    // The second texture has 8-bit channels, so one step of 1/255 is allowed here, against 1e-3
    // for the float one.
    expectTexels(readBoundTexture(), {0.0f, 1.0f, 0.2f, 0.6f}, 1.0f / 255.0f);
    glDeleteProgram(program);
}

// The post pass: the target's texture is sampled on a unit through a sampler uniform.
TEST_F(FrameBufferTest, BindReadPointsTheSamplerAtTheUnit)
{
    // Same size as the window, so the viewport that drawInto leaves also fits the post pass, and
    // gl_FragCoord picks the texel at the same position.
    FrameBuffer target(32, 32, {HDR}, 0, 0);
    GLuint fill = buildProgram(PASS_THROUGH_VERTEX, R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(0.25, 0.5, 0.75, 1.0); })");
    drawInto(target, fill, 32, 32);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

    GLuint post = buildProgram(PASS_THROUGH_VERTEX, R"(#version 410 core
uniform sampler2D uHdrSampler;
out vec4 colour;
void main() { colour = texelFetch(uHdrSampler, ivec2(gl_FragCoord.xy), 0); })");
    const GLint location = glGetUniformLocation(post, "uHdrSampler");
    ASSERT_NE(location, -1);

    // A sampler uniform starts at 0, so unit 0 alone could not show that bindRead sets it; 2 and 5
    // can.
    for (GLenum offset : {0u, 2u, 5u}) {
        SCOPED_TRACE(offset);
        // Clearing removes the previous turn's pixel, which would otherwise satisfy the colour
        // checks even if this turn drew nothing.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // A uniform is written to the program in use, so the post program must be current before
        // bindRead is called.
        glUseProgram(post);
        target.bindRead(0, GL_TEXTURE0 + offset, location);
        EXPECT_EQ(boundInteger(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0 + offset));
        GLint sampler = -1;
        glGetUniformiv(post, location, &sampler);
        // The sampler holds the unit's index, not its enum: for GL_TEXTURE5 the uniform must read
        // 5.
        EXPECT_EQ(sampler, static_cast<GLint>(offset));

        quad.render();
        Rgba pixel = readPixel(16, 16);
        EXPECT_NEAR(pixel.r, 0.25f, 1.0f / 255.0f);
        EXPECT_NEAR(pixel.g, 0.5f, 1.0f / 255.0f);
        EXPECT_NEAR(pixel.b, 0.75f, 1.0f / 255.0f);
    }
    glDeleteProgram(fill);
    glDeleteProgram(post);
}

TEST_F(FrameBufferTest, BindReadPastTheLastTextureChangesNothing)
{
    GLuint program = buildProgram(PASS_THROUGH_VERTEX, R"(#version 410 core
uniform sampler2D uHdrSampler;
out vec4 colour;
void main() { colour = texture(uHdrSampler, vec2(0.5)); })");
    const GLint location = glGetUniformLocation(program, "uHdrSampler");
    struct Case {
        std::vector<TextureParams> params;
        unsigned index;
    };
    // In both cases the index equals the number of textures, the smallest index that is out of
    // range: 0 for an empty list, 1 for a list of one.
    for (const Case& c : {Case{{}, 0}, Case{{HDR}, 1}}) {
        SCOPED_TRACE(c.params.size());
        ReportCapture quiet;  // a target without colour attachments is reported incomplete
        FrameBuffer target(8, 8, c.params, 0, 0);
        glUseProgram(program);
        // Sampler 7 and active unit 3 both differ from the unit 1 requested below, so any write by
        // bindRead would be noticed.
        glUniform1i(location, 7);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, 0);

        target.bindRead(c.index, GL_TEXTURE1, location);
        EXPECT_EQ(boundInteger(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE3));
        EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), 0);
        GLint sampler = -1;
        glGetUniformiv(program, location, &sampler);
        EXPECT_EQ(sampler, 7);
        // The active unit outlives this turn's target, so it is put back before the next one is
        // built.
        glActiveTexture(GL_TEXTURE0);
    }
    glDeleteProgram(program);
}

TEST_F(FrameBufferTest, EmptyListMakesNoColourAttachmentsOrDrawBuffers)
{
    ReportCapture quiet;
    FrameBuffer target(8, 8, {}, 0, 0);
    EXPECT_EQ(attached(target, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
    // This reads the draw buffer of the bound framebuffer, which is the target because attached()
    // left it bound. A new framebuffer object starts with GL_COLOR_ATTACHMENT0 here, so GL_NONE
    // means the constructor turned it off.
    EXPECT_EQ(boundInteger(GL_DRAW_BUFFER0), GL_NONE);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FrameBufferTest, ResizeKeepsNamesSamplingAndAttachments)
{
    FrameBuffer target(8, 8, {BYTES}, GL_DEPTH_COMPONENT24, GL_DEPTH_ATTACHMENT);
    // Object names are noted before the resize; finding the same ones afterwards shows that the
    // storage was replaced inside the existing objects.
    const GLint colour = attached(target, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);
    const GLint depth = attached(target, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);

    target.bindWrite();
    // One side grows and the other shrinks, so swapped or stale dimensions cannot match the size
    // checks below.
    target.resize(32, 4);
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), 0);
    // resize unbinds the texture but leaves the renderbuffer bound, and the size queries below
    // read that bound renderbuffer.
    EXPECT_EQ(boundInteger(GL_RENDERBUFFER_BINDING), depth);
    EXPECT_EQ(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(attached(target, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), colour);
    EXPECT_EQ(attached(target, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), depth);

    GLint renderbufferSize[2] = {};
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &renderbufferSize[0]);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &renderbufferSize[1]);
    EXPECT_EQ(renderbufferSize[0], 32);
    EXPECT_EQ(renderbufferSize[1], 4);

    target.bindRead(0, GL_TEXTURE0, -1);
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), colour);
    expectBoundSampling(GL_NEAREST, GL_LINEAR, GL_REPEAT, GL_MIRRORED_REPEAT);

    // Drawing over the whole new size reaches every texel, so the attachment follows the new storage.
    GLuint program = buildProgram(PASS_THROUGH_VERTEX, R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(1.0, 0.0, 1.0, 1.0); })");
    drawInto(target, program, 32, 4);
    target.bindRead(0, GL_TEXTURE0, -1);
    std::vector<Rgba> texels = readBoundTexture();
    EXPECT_EQ(texels.size(), 32u * 4u);
    expectTexels(texels, {1.0f, 0.0f, 1.0f, 1.0f}, 1e-6f);
    glDeleteProgram(program);
}

TEST_F(FrameBufferTest, ZeroSizeTargetIsReportedAndCanBeResizedComplete)
{
    // Each side is zero once, so neither can be overlooked. An attached image without width or
    // height makes the framebuffer incomplete.
    for (auto [width, height] : {std::pair{0u, 8u}, std::pair{8u, 0u}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        ReportCapture said;
        FrameBuffer target(width, height, {HDR}, 0, 0);

        target.bindWrite();
        const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
        EXPECT_NE(status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // Two warnings are expected in this order, the second carrying the status as a decimal
        // number, the same value as queried above.
        EXPECT_EQ(said.reported(),
                  (std::vector<ReportCapture::Line>{{Severity::warning, "[framebuffer] init failed"},
                                                    {Severity::warning, "Status: " + std::to_string(status)}}));

        // The target is still bound for drawing, so the status query that follows sees the resized
        // attachments.
        target.resize(8, 8);
        EXPECT_EQ(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
}

TEST_F(FrameBufferTest, CompleteTargetPrintsNothing)
{
    // In place before the constructor runs, so anything printed while the target is built is
    // caught.
    ReportCapture said;
    FrameBuffer target(8, 8, {HDR, BYTES}, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT);
    EXPECT_EQ(said.text(), "");
}

TEST_F(FrameBufferTest, RenderbufferExistsOnlyWhenFormatOrAttachmentIsGiven)
{
    struct Case {
        // The probe is separate from the attachment so that the combined depth-stencil case can
        // ask about the stencil half on its own.
        GLenum format, attachment, probe;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, GL_DEPTH_ATTACHMENT, false},
        {0, 0, GL_STENCIL_ATTACHMENT, false},
        {GL_DEPTH_COMPONENT24, GL_DEPTH_ATTACHMENT, GL_DEPTH_ATTACHMENT, true},
        {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT, GL_STENCIL_ATTACHMENT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Clears what the previous turn left bound, so a nonzero binding after construction must
        // come from this target.
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        FrameBuffer target(8, 8, {HDR}, c.format, c.attachment);
        const GLint bound = boundInteger(GL_RENDERBUFFER_BINDING);
        const GLint type = attached(target, c.probe, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
        if (!c.expected) {
            EXPECT_EQ(bound, 0);
            EXPECT_EQ(type, GL_NONE);
            // Resizing a target without a renderbuffer must not create or bind one either.
            target.resize(4, 4);
            EXPECT_EQ(boundInteger(GL_RENDERBUFFER_BINDING), 0);
            continue;
        }
        // The new renderbuffer stays bound, attached where asked, with the format asked.
        EXPECT_NE(bound, 0);
        EXPECT_EQ(type, GL_RENDERBUFFER);
        EXPECT_EQ(attached(target, c.probe, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME), bound);
        GLint format = 0;
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
        EXPECT_EQ(format, static_cast<GLint>(c.format));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
}

TEST_F(FrameBufferTest, MoreColourTexturesThanTheContextAllowsAreRefusedWithOneLine)
{
    GLint attachments = 0, drawBuffers = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    // One more than the smaller limit: if both limits were 8, this would make nine textures.
    const std::vector<TextureParams> tooMany(std::min(attachments, drawBuffers) + 1, HDR);

    ReportCapture said;
    FrameBuffer target(8, 8, tooMany, 0, 0);
    EXPECT_TRUE(isOneFramebufferLine(said)) << said.text();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A refused target gets no attachments at all, not just the ones that would fit.
    EXPECT_EQ(attached(target, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
    glActiveTexture(GL_TEXTURE0);
    // Index 0 counts as out of range on a refused target, so unit 0 must stay active and unit 4
    // must not be selected.
    target.bindRead(0, GL_TEXTURE4, -1);
    EXPECT_EQ(boundInteger(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0));
}

TEST_F(FrameBufferTest, GenMipmapAveragesLevelZeroAndLeavesTheTextureBound)
{
    const TextureParams mipmapped
        = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
    FrameBuffer target(4, 4, {mipmapped}, 0, 0);
    GLuint program = buildProgram(PASS_THROUGH_VERTEX, R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(gl_FragCoord.x, gl_FragCoord.y, 1.0, 1.0); })");
    drawInto(target, program, 4, 4);
    const GLint texture = attached(target, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);
    // Back to the window, so the texture is no longer being drawn to when its mipmaps are made.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

    target.genMipmap(0);
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), texture);
    // Level 0 holds pixel centres 0.5 to 3.5; each level-1 texel averages a 2x2 block of them.
    std::vector<Rgba> level1 = readBoundTexture(1);
    // Level 1 of a 4x4 texture is 2x2, read row by row. Texel 0 has red (0.5 + 1.5) / 2 = 1.0,
    // texel 1 has (2.5 + 3.5) / 2 = 3.0, and texel 2 starts the second row, so its green is 3.0.
    ASSERT_EQ(level1.size(), 4u);
    EXPECT_NEAR(level1[0].r, 1.0f, 1e-3f);
    EXPECT_NEAR(level1[1].r, 3.0f, 1e-3f);
    EXPECT_NEAR(level1[2].g, 3.0f, 1e-3f);
    glDeleteProgram(program);
}

TEST_F(FrameBufferTest, GenMipmapPastTheLastTextureIsReportedAndBindsNothing)
{
    FrameBuffer target(4, 4, {HDR}, 0, 0);
    // Starts after construction, so the single expected line can only come from genMipmap.
    ReportCapture said;
    target.genMipmap(1);
    EXPECT_TRUE(isOneFramebufferLine(said)) << said.text();
    EXPECT_EQ(boundInteger(GL_TEXTURE_BINDING_2D), 0);
}
