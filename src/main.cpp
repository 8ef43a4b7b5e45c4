#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "audioStream.h"
#include "frameBuffer.h"
#include "gpuProfiler.h"
#include "quad.h"
#include "scene.h"
#include "shaderProgram.h"
#include "sync.h"
#include "timer.h"

// Every resource path is this compiled-in root with a relative path appended.
static const std::string RES_ROOT = KELVANE_RES_ROOT;
static constexpr double BPM = 175.0;
static constexpr int ROWS_PER_BEAT = 8;
static const char* const EDITOR_HOST = "localhost";
static constexpr unsigned short EDITOR_PORT = 1338;
static constexpr float RELOAD_PERIOD = 0.5f;
static constexpr unsigned PROFILER_WINDOW = 5;
static constexpr int SPECTRUM_SIZE = 1024;
static constexpr int BAND_COUNT = 8;

// All mutable state of the runner: written by the input callbacks, which GLFW
// only calls from inside glfwPollEvents on this one thread, so no locks.
static int XRES = 1920;
static int YRES = 1080;
static bool RESIZED = true;  // true so the first frame sizes the off-screen target
static float CURSOR_POS[2] = {0.0f, 0.0f};  // normalised device coordinates, y up
static const char* const WINDOW_TITLE = "Kelvane";

// The band values of the last two frames, oldest first: a frame's smoothed
// bands mix in the values of two frames back.
static std::vector<std::vector<float>> fft8Vecs = {std::vector<float>(BAND_COUNT, 0.0f),
                                                   std::vector<float>(BAND_COUNT, 0.0f)};

// The editor moves the music through these; their data is the stream handle.
static const sync_callbacks audioSync = {AudioStream::pauseStream, AudioStream::setStreamRow,
                                         AudioStream::isStreamPlaying};

// What the demo holds for the whole run. It is never destroyed: the process
// ends through exit() once the OpenGL context is gone.
struct Demo {
    std::unique_ptr<Quad> quad;
    std::uint32_t streamHandle = 0;
    sync_device* device = nullptr;
    const sync_track* activeScene = nullptr;
    const sync_track* plasma = nullptr;
    const sync_track* vertical = nullptr;
    const sync_track* distance = nullptr;
    const sync_track* zoom = nullptr;
    std::vector<std::unique_ptr<Scene>> scenes;
    std::unique_ptr<FrameBuffer> hdrTarget;
    std::unique_ptr<ShaderProgram> postProgram;
    std::unique_ptr<Timer> reloadTimer;
    std::unique_ptr<Timer> clockTimer;
    std::unique_ptr<GpuProfiler> scenePassProfiler;
    std::unique_ptr<GpuProfiler> postPassProfiler;
    float spectrum[SPECTRUM_SIZE] = {};
};

static void errorCallback(int code, const char* description)
{
    std::fprintf(stderr, "GLFW error %d: %s\n", code, description);
    std::fflush(stderr);
}

static void fail(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::exit(1);
}

// Window coordinates have their origin top-left with y down; the scenes want
// -1..+1 with y up. Positions outside the window are kept unclamped.
static void setCursorFromWindow(double x, double y)
{
    CURSOR_POS[0] = static_cast<float>(2.0 * x / XRES - 1.0);
    CURSOR_POS[1] = static_cast<float>(2.0 * (YRES - y) / YRES - 1.0);
}

void keyCallback(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/)
{
    if (action != GLFW_PRESS)
        return;
    if (key == GLFW_KEY_ESCAPE) {
        glfwSetWindowShouldClose(window, 1);
    } else if (key == GLFW_KEY_O) {
        AudioStream::getInstance().stop();
    } else if (key == GLFW_KEY_P) {
        AudioStream& music = AudioStream::getInstance();
        if (music.isPlaying())
            music.pause();
        else
            music.play();
    }
}

void cursorCallback(GLFWwindow* window, double x, double y)
{
    if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS)
        setCursorFromWindow(x, y);
}

void mouseButtonCallback(GLFWwindow* window, int button, int action, int /*mods*/)
{
    if (button != GLFW_MOUSE_BUTTON_LEFT || action != GLFW_PRESS)
        return;
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    setCursorFromWindow(x, y);
}

void windowSizeCallback(GLFWwindow* /*window*/, int width, int height)
{
    XRES = width;
    YRES = height;
    glViewport(0, 0, XRES, YRES);
    RESIZED = true;
}

// Entry points are resolved lazily by the loader; a context that cannot even
// report its version, or one older than 3.x, cannot run any of our shaders.
static bool openGlLoaded()
{
    if (epoxy_gl_version() < 30)
        return false;
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    return major >= 3;
}

static GLFWwindow* openWindow()
{
    glfwSetErrorCallback(errorCallback);
    if (!glfwInit())
        std::exit(1);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    GLFWwindow* window = glfwCreateWindow(XRES, YRES, WINDOW_TITLE, glfwGetPrimaryMonitor(), nullptr);
    if (!window) {
        glfwTerminate();
        fail("Error creating GLFW-window!");
    }
    glfwMakeContextCurrent(window);
    if (!openGlLoaded()) {
        glfwDestroyWindow(window);
        glfwTerminate();
        fail("Error initializing OpenGL loader!");
    }
    glfwSwapInterval(1);
    glViewport(0, 0, XRES, YRES);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (glGetError() != GL_NO_ERROR) {
        glfwDestroyWindow(window);
        glfwTerminate();
        fail("Error initializing GL!");
    }

    glfwSetWindowSizeCallback(window, windowSizeCallback);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetCursorPosCallback(window, cursorCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
    return window;
}

static bool connectEditor(sync_device* device)
{
    return sync_tcp_connect(device, EDITOR_HOST, EDITOR_PORT) == 0;
}

static void startDemo(Demo& demo)
{
    demo.quad = std::make_unique<Quad>();

    AudioStream& music = AudioStream::getInstance();
    music.init(RES_ROOT + "music/mirelune.mp3", BPM, ROWS_PER_BEAT);
    demo.streamHandle = music.getStreamHandle();

    demo.device = sync_create_device("sync");
    if (!demo.device) {
        // Every later step reads tracks: without a device there is no demo to run.
        std::printf("[sync] failed to init\n");
        std::fflush(stdout);
        std::exit(1);
    }
    demo.activeScene = sync_get_track(demo.device, "activeScene");
    demo.plasma = sync_get_track(demo.device, "plasma");
    demo.vertical = sync_get_track(demo.device, "vertical");
    demo.distance = sync_get_track(demo.device, "distance");
    demo.zoom = sync_get_track(demo.device, "zoom");

    const std::string vertexPath = RES_ROOT + "shader/basic_vert.glsl";
    demo.scenes.push_back(std::make_unique<Scene>(
        std::vector<std::string>{vertexPath, RES_ROOT + "shader/plasma3d_frag.glsl"}, std::vector<std::string>{},
        demo.device));
    demo.scenes.push_back(std::make_unique<Scene>(
        std::vector<std::string>{vertexPath, RES_ROOT + "shader/aaltojavittu.glsl"}, std::vector<std::string>{""},
        demo.device));
    demo.scenes.push_back(std::make_unique<Scene>(
        std::vector<std::string>{vertexPath, RES_ROOT + "shader/barfft_frag.glsl"}, std::vector<std::string>{},
        demo.device));

    const TextureParams hdr = {GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER,
                               GL_CLAMP_TO_BORDER};
    demo.hdrTarget = std::make_unique<FrameBuffer>(XRES, YRES, std::vector<TextureParams>{hdr}, 0, 0);
    demo.postProgram = std::make_unique<ShaderProgram>(vertexPath, RES_ROOT + "shader/post_frag.glsl", "");

    if (!connectEditor(demo.device)) {
        std::printf("[sync] failed to connect\n");
        std::fflush(stdout);
    }

    demo.reloadTimer = std::make_unique<Timer>();
    demo.clockTimer = std::make_unique<Timer>();
    demo.scenePassProfiler = std::make_unique<GpuProfiler>(PROFILER_WINDOW);
    demo.postPassProfiler = std::make_unique<GpuProfiler>(PROFILER_WINDOW);
}

// Track values outside the scene list pick the nearest scene, so a stray key
// in the editor never leaves the screen empty.
static unsigned sceneIndexAt(const Demo& demo, double row)
{
    const float value = static_cast<float>(sync_get_val(demo.activeScene, row));
    const float last = static_cast<float>(demo.scenes.size() - 1);
    if (!(value > 0.0f))  // also catches NaN
        return 0;
    if (value >= last)
        return static_cast<unsigned>(last);
    return static_cast<unsigned>(value);
}

// Folds the 1024 spectrum bins into eight bands (each band is the sum of its
// 128 bins over 8) and smooths them against the bands of two frames back. The
// oldest vector's storage takes this frame's bands, so nothing is allocated.
static void foldSpectrum(const float* spectrum, float* smoothed)
{
    std::vector<float>& bands = fft8Vecs.front();
    for (int band = 0; band < BAND_COUNT; ++band) {
        float sum = 0.0f;
        for (int bin = 0; bin < SPECTRUM_SIZE / BAND_COUNT; ++bin)
            sum += spectrum[band * (SPECTRUM_SIZE / BAND_COUNT) + bin];
        const float value = sum / 8.0f;
        smoothed[band] = static_cast<float>(0.8 * bands[band] + 0.2 * value);
        bands[band] = value;
    }
    std::rotate(fft8Vecs.begin(), fft8Vecs.begin() + 1, fft8Vecs.end());
}

static void setTrackUniform(const Scene& scene, const char* name, const sync_track* track, double row)
{
    glUniform1f(scene.getULoc(name), static_cast<float>(sync_get_val(track, row)));
}

static void drawScenePass(Demo& demo, const Scene& scene, double row, const float* bands, const float* resolution)
{
    static const float ORIGIN[3] = {0.0f, 0.0f, 0.0f};  // uColor and uPos: no scene moves them yet
    demo.scenePassProfiler->startSample();
    scene.bind(row);
    demo.hdrTarget->bindWrite();
    glUniform1f(scene.getULoc("uTime"), demo.clockTimer->getSeconds());
    glUniform2fv(scene.getULoc("uRes"), 1, resolution);
    glUniform2fv(scene.getULoc("uMPos"), 1, CURSOR_POS);
    glUniform3fv(scene.getULoc("uColor"), 1, ORIGIN);
    glUniform3fv(scene.getULoc("uPos"), 1, ORIGIN);
    glUniform1fv(scene.getULoc("uFFT"), BAND_COUNT, bands);
    setTrackUniform(scene, "uPlasma", demo.plasma, row);
    setTrackUniform(scene, "uVertical", demo.vertical, row);
    setTrackUniform(scene, "uDistance", demo.distance, row);
    setTrackUniform(scene, "uZoom", demo.zoom, row);
    demo.quad->render();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    demo.scenePassProfiler->endSample();
}

static void drawPostPass(Demo& demo, unsigned sceneIndex, const float* resolution)
{
    demo.postPassProfiler->startSample();
    glViewport(0, 0, XRES, YRES);
    const ShaderProgram& post = *demo.postProgram;
    post.bind();
    glUniform2fv(post.getULoc("uRes", false), 1, resolution);
    glUniform1f(post.getULoc("uScene", false), static_cast<float>(sceneIndex));
    demo.hdrTarget->bindRead(0, GL_TEXTURE0, post.getULoc("uHdrSampler", false));
    demo.quad->render();
    demo.postPassProfiler->endSample();
}

static void drawFrame(Demo& demo)
{
    AudioStream& music = AudioStream::getInstance();
    const double row = music.getRow();
    if (sync_update(demo.device, static_cast<int>(std::floor(row)), &audioSync, &demo.streamHandle) != 0)
        connectEditor(demo.device);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const unsigned sceneIndex = sceneIndexAt(demo, row);
    Scene& scene = *demo.scenes[sceneIndex];

    if (demo.reloadTimer->getSeconds() > RELOAD_PERIOD) {
        scene.reload();
        demo.postProgram->reload();
        demo.reloadTimer->reset();
    }

    float bands[BAND_COUNT];
    music.getFFT(demo.spectrum);
    foldSpectrum(demo.spectrum, bands);

    const float resolution[2] = {static_cast<float>(XRES), static_cast<float>(YRES)};
    drawScenePass(demo, scene, row, bands, resolution);
    drawPostPass(demo, sceneIndex, resolution);
}

static void endDemo(Demo& demo)
{
    sync_save_tracks(demo.device);
    sync_destroy_device(demo.device);
}

int main()
{
    GLFWwindow* window = openWindow();
    Demo demo;  // never destroyed: exit() below skips it, so no OpenGL call follows the context's end
    startDemo(demo);

    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        if (RESIZED) {
            demo.hdrTarget->resize(XRES, YRES);
            RESIZED = false;
        }
        drawFrame(demo);
        glfwSwapBuffers(window);
    }

    endDemo(demo);
    glfwDestroyWindow(window);
    glfwTerminate();
    std::exit(0);
}
