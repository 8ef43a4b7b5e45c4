/*
 * Runs Scene on shader files in a temporary directory and a sync device, then judges it by the
 * pixel it draws. A test writes a fragment shader, builds a Scene from file paths and track names,
 * sets keys and calls drawAt, so a value travels from key to track to uniform to colour. Keys can
 * be set only after the Scene exists, because building it registers the tracks that setKey looks
 * up. The reload tests rewrite a shader file between draws and check which program and uniform
 * locations are in force afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "glProgram.h"
#include "glWindow.h"
#include "process.h"
#include "quad.h"
#include "reportCapture.h"
#include "scene.h"
#include "sync.h"

namespace {
class SceneTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.ok());
        // Track files are read from the working directory: keep other tests' files out.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        device = sync_create_device("scene");
        ASSERT_NE(device, nullptr);
        vertexPath = write("vert.glsl", std::string(PASS_THROUGH_VERTEX) + "\n");
    }
    void TearDown() override
    {
        // The test body has returned by now, so the scenes it held as locals are already gone when
        // their device is destroyed.
        sync_destroy_device(device);
        // OpenGL keeps a deleted program alive while it is in use; binding 0 lets it go.
        glUseProgram(0);
    }

    std::string write(const std::string& name, const std::string& text)
    {
        writeFile(dir.file(name), text);
        return dir.file(name);
    }

    // Rewrites a shader file and moves its time on, so the change is seen however
    // coarse the file system's clock is.
    void edit(const std::string& path, const std::string& text)
    {
        // Read before the write, so the new time is two seconds past the old one whatever time the
        // write itself leaves.
        const auto before = std::filesystem::last_write_time(path);
        writeFile(path, text);
        std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
    }

    // The editor's role: the device hands tracks out read-only, but it owns them
    // and the editor link changes their keys in place.
    sync_track* track(const char* name)
    {
        // The lookup returns a negative index for an unknown name, which becomes a null pointer
        // here.
        int index = sync_find_track(device, name);
        return index < 0 ? nullptr : sync_track_at(device, size_t(index));
    }

    void setKey(const char* trackName, int row, float value, sync_interpolation interpolation)
    {
        sync_track* t = track(trackName);
        // A missing track stops this helper before the null pointer is used, but the calling test
        // goes on.
        ASSERT_NE(t, nullptr) << trackName;
        // The interpolation stored in a key governs the stretch from that key to the next one, not
        // the stretch leading up to it.
        const sync_key key = {row, value, interpolation};
        ASSERT_EQ(sync_set_key(t, &key), 0);
    }

    Rgba drawAt(const Scene& scene, double row)
    {
        // Starting from black keeps an earlier draw's colour from being read again if this draw
        // puts nothing on the window.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        scene.bind(row);
        quad.render();
        return readPixel(16, 16);
    }

    GlWindow window{32, 32};
    Quad quad;
    TempDir dir;
    sync_device* device = nullptr;
    std::string vertexPath;
};

// One step of an 8-bit colour channel, the rounding a window pixel may show.
constexpr float PIXEL = 1.0f / 255.0f;

void expectRgb(const Rgba& pixel, float r, float g, float b)
{
    EXPECT_NEAR(pixel.r, r, PIXEL);
    EXPECT_NEAR(pixel.g, g, PIXEL);
    EXPECT_NEAR(pixel.b, b, PIXEL);
}

GLint attachedShaders(GLint program)
{
    // Stays -1 if the query fails, which matches no expected count.
    GLint count = -1;
    glGetProgramiv(static_cast<GLuint>(program), GL_ATTACHED_SHADERS, &count);
    return count;
}
}

TEST_F(SceneTest, TrackDrivesItsUniformAtTheRow)
{
    const std::string fragment = write("frag.glsl", R"(#version 410 core
uniform float uLevel;
out vec4 colour;
void main() { colour = vec4(uLevel, 0.0, 0.0, 1.0); }
)");
    Scene scene({vertexPath, fragment}, {"uLevel"}, device);
    setKey("uLevel", 0, 0.25f, SYNC_INTERP_STEP);
    setKey("uLevel", 10, 0.75f, SYNC_INTERP_LINEAR);
    setKey("uLevel", 20, 0.5f, SYNC_INTERP_STEP);

    // Row 5 lies in the step from row 0 and holds 0.25. Row 15 is halfway from 0.75 to 0.5, giving
    // 0.625; row 17.5 is three quarters of the way, giving 0.75 - 0.1875 = 0.5625. Row 30 is past
    // the last key and keeps 0.5.
    const std::pair<double, float> expected[] = {{5.0, 0.25f}, {15.0, 0.625f}, {17.5, 0.5625f}, {30.0, 0.5f}};
    for (auto [row, level] : expected) {
        SCOPED_TRACE(row);
        expectRgb(drawAt(scene, row), level, 0.0f, 0.0f);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Each track keeps its whole name in the device; its uniform is named by the
// text after the last ':'.
TEST_F(SceneTest, UniformIsNamedByTheTextAfterTheLastColon)
{
    const std::string fragment = write("frag.glsl", R"(#version 410 core
uniform float uRed;
uniform float uGreen;
uniform float uBlue;
out vec4 colour;
void main() { colour = vec4(uRed, uGreen, uBlue, 1.0); }
)");
    // Covers no colon, one colon and two, then two names that leave no text for a uniform; those
    // still become tracks but drive nothing.
    const std::vector<std::string> names = {"uRed", "group:uGreen", "a:b:uBlue", "ends:", ""};
    Scene scene({vertexPath, fragment}, names, device);

    ASSERT_EQ(sync_track_count(device), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(sync_track_at(device, i)->name, names[i]);
    setKey("uRed", 0, 0.2f, SYNC_INTERP_STEP);
    setKey("group:uGreen", 0, 0.4f, SYNC_INTERP_STEP);
    setKey("a:b:uBlue", 0, 0.6f, SYNC_INTERP_STEP);
    // No channel is expected to be 0.9, so a value leaking from either of these two tracks into a
    // colour would be seen.
    setKey("ends:", 0, 0.9f, SYNC_INTERP_STEP);
    setKey("", 0, 0.9f, SYNC_INTERP_STEP);

    expectRgb(drawAt(scene, 3.0), 0.2f, 0.4f, 0.6f);
    EXPECT_NE(scene.getULoc("uGreen"), -1);
    EXPECT_EQ(scene.getULoc(""), -1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneTest, ReloadAfterUniformsAreAddedAndMovedKeepsTheTrackDrivingThem)
{
    const std::string fragment = write("frag.glsl", R"(#version 410 core
uniform float uX;
out vec4 colour;
void main() { colour = vec4(uX, 0.0, 0.0, 1.0); }
)");
    Scene scene({vertexPath, fragment}, {"group:uX"}, device);
    setKey("group:uX", 0, 0.5f, SYNC_INTERP_STEP);
    expectRgb(drawAt(scene, 1.0), 0.5f, 0.0f, 0.0f);
    // Returning false here means there was nothing to rebuild; the draw after it shows that the
    // track still drives its uniform.
    EXPECT_FALSE(scene.reload());  // nothing changed: same program, same locations
    expectRgb(drawAt(scene, 1.0), 0.5f, 0.0f, 0.0f);
    const GLint before = scene.getULoc("uX");

    // New uniforms ahead of uX take the locations it had.
    edit(fragment, R"(#version 410 core
uniform float uA;
uniform float uB;
uniform float uC;
uniform float uX;
out vec4 colour;
void main() { colour = vec4(uA + uB + uC, uX, 0.0, 1.0); }
)");
    ReportCapture quiet;
    EXPECT_TRUE(scene.reload());
    // Makes sure the location really moved; otherwise the draw below would pass even with a stale
    // one.
    EXPECT_NE(scene.getULoc("uX"), before);
    // uX now feeds green, and red sums three uniforms that no track drives and that start at 0.
    // Writing to the old location could put 0.5 into red instead.
    expectRgb(drawAt(scene, 1.0), 0.0f, 0.5f, 0.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneTest, FailedRebuildKeepsTheOldProgramAndLocations)
{
    const std::string fragment = write("frag.glsl", R"(#version 410 core
uniform float uX;
out vec4 colour;
void main() { colour = vec4(0.0, uX, 0.0, 1.0); }
)");
    Scene scene({vertexPath, fragment}, {"uX"}, device);
    setKey("uX", 0, 0.75f, SYNC_INTERP_STEP);
    edit(fragment, "#version 410 core\nthis does not compile\n");
    ReportCapture quiet;
    // reload also returns false when no file changed, so the draw that follows is what proves the
    // old program still works.
    EXPECT_FALSE(scene.reload());
    expectRgb(drawAt(scene, 0.0), 0.0f, 0.75f, 0.0f);
}

TEST_F(SceneTest, ProgramBrokenAtStartIsPickedUpByALaterReload)
{
    const std::string fragment = write("frag.glsl", "#version 410 core\nnot yet\n");
    ReportCapture quiet;
    Scene scene({vertexPath, fragment}, {"uX"}, device);
    // The key lives in the device, not in the program, so it can be set while the shader is broken
    // and takes effect after the repair.
    setKey("uX", 0, 0.25f, SYNC_INTERP_STEP);
    EXPECT_EQ(scene.getULoc("uX"), -1);
    // Looking a name up in program 0 raises an error of its own; clear it so
    // only what bind does is seen below.
    while (glGetError() != GL_NO_ERROR) {}
    // Setting a uniform with no program in use is an OpenGL error, so the error check below
    // requires bind to leave the tracks' uniforms alone.
    scene.bind(0.0);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    edit(fragment, R"(#version 410 core
uniform float uX;
out vec4 colour;
void main() { colour = vec4(0.0, 0.0, uX, 1.0); }
)");
    EXPECT_TRUE(scene.reload());
    expectRgb(drawAt(scene, 0.0), 0.0f, 0.0f, 0.25f);
}

TEST_F(SceneTest, ThirdPathIsTheGeometryStageAndLaterPathsAreIgnored)
{
    const std::string geometry = write("geom.glsl", R"(#version 410 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
out vec4 vColour;
void main() {
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        vColour = vec4(0.0, 1.0, 0.0, 1.0);
        EmitVertex();
    }
}
)");
    const std::string fromGeometry = write("fromGeom.glsl", R"(#version 410 core
in vec4 vColour;
out vec4 colour;
void main() { colour = vColour; }
)");
    const std::string plain = write("plain.glsl", R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(1.0, 0.0, 0.0, 1.0); }
)");

    ReportCapture said;
    Scene twoStages({vertexPath, plain}, {}, device);
    // The order is vertex, fragment, geometry. The fourth file is never written, so its name in
    // the output would mean that the extra path had been read.
    Scene threeStages({vertexPath, fromGeometry, geometry, dir.file("missing.glsl")}, {}, device);
    EXPECT_EQ(said.text().find("missing.glsl"), std::string::npos) << said.text();

    GLint current = 0;
    expectRgb(drawAt(twoStages, 0.0), 1.0f, 0.0f, 0.0f);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // drawAt leaves the scene's program in use, which is how the test gets at it to count its
    // shaders.
    EXPECT_EQ(attachedShaders(current), 2);
    // Green is written only by the geometry shader, so this colour shows that the third path took
    // part in the draw.
    expectRgb(drawAt(threeStages, 0.0), 0.0f, 1.0f, 0.0f);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(attachedShaders(current), 3);
    EXPECT_EQ(sync_track_count(device), 0u);
}

TEST_F(SceneTest, FewerThanTwoShaderPathsAreRefusedAndBindNoProgram)
{
    const std::string fragment = write("frag.glsl", R"(#version 410 core
out vec4 colour;
void main() { colour = vec4(1.0); }
)");
    // A working program to leave in use, so that reading 0 after bind means bind cleared it and
    // not that none was set.
    GLuint other
        = buildProgram(PASS_THROUGH_VERTEX, "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    // Zero paths and one path are the two counts below the minimum of two.
    for (const std::vector<std::string>& paths : {std::vector<std::string>{}, std::vector<std::string>{fragment}}) {
        SCOPED_TRACE(paths.size());
        ReportCapture said;
        Scene scene(paths, {"uX"}, device);
        const ReportCapture::Line refusal{Severity::warning,
                                          "[shader] a scene needs a vertex and a fragment shader "
                                          "path, got "
                                              + std::to_string(paths.size())};
        EXPECT_EQ(said.reported(), std::vector<ReportCapture::Line>{refusal});
        EXPECT_NE(track("uX"), nullptr);  // the track is still registered, as for a shader that fails to build

        glUseProgram(other);
        scene.bind(0.0);
        GLint current = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(current, 0);
        EXPECT_EQ(scene.getULoc("uX"), -1);
        // There are no usable paths to rebuild from, so a refused scene stays without a program.
        EXPECT_FALSE(scene.reload());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    glDeleteProgram(other);
}
