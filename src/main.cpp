#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "audioDecoder.h"
#include "audioStream.h"
#include "frameComposer.h"
#include "gpuProfiler.h"
#include "processPolicy.h"
#include "project.h"
#include "quad.h"
#include "report.h"
#include "resourceRoot.h"
#include "runnerInput.h"
#include "sync.h"
#include "sync_protocol.h"
#include "syncReports.h"
#include "timer.h"

static const char* const EDITOR_HOST = "localhost";
static constexpr unsigned short EDITOR_PORT = SYNC_DEFAULT_PORT;
// Before the first frame an editor that runs is given this long to answer, so
// the demo starts with its keys; the frames then only ever wait about a
// millisecond on the link.
static constexpr int START_UP_CONNECT_MS = 500;
static constexpr float RELOAD_PERIOD = 0.5f;
static constexpr unsigned PROFILER_WINDOW = 5;
static const char* const WINDOW_TITLE = "Kelvane";

// The editor moves the music through these; their data is the stream handle.
static const sync_callbacks audioSync
    = {AudioStream::pauseStream, AudioStream::setStreamRow, AudioStream::isStreamPlaying};

// What the demo holds for the whole run. It is never destroyed: the process
// ends through exit() once the OpenGL context is gone.
struct Demo {
    RunnerInput input;  // the window's size and the pointer, as the callbacks leave them
    std::string resRoot;  // the shipped resources, found from this program's place
    Project project;  // as last read: the folder's kelvane.toml, or the shipped demo
    std::string projectFile;  // empty when the folder has none
    std::int64_t projectFileTime = 0;
    std::unique_ptr<Quad> quad;
    std::uint32_t streamHandle = 0;
    sync_device* device = nullptr;
    std::unique_ptr<FrameComposer> composer;  // the tracks, the scenes, the HDR target, the post program
    std::unique_ptr<Timer> reloadTimer;
    std::unique_ptr<Timer> clockTimer;
    std::unique_ptr<GpuProfiler> scenePassProfiler;
    std::unique_ptr<GpuProfiler> postPassProfiler;
    float spectrum[SpectrumBands::SPECTRUM_SIZE] = {};
};

static void errorCallback(int code, const char* description)
{
    report(Severity::error, "", "GLFW error " + std::to_string(code) + ": " + description);
}

// A start-up failure: the run cannot begin, so its line goes to standard error
// and the process ends with status 1.
[[noreturn]] static void fail(std::string_view tag, std::string_view message)
{
    report(Severity::error, tag, message);
    std::exit(1);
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

static GLFWwindow* openWindow(RunnerInput& input)
{
    glfwSetErrorCallback(errorCallback);
    if (!glfwInit())
        std::exit(1);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    // GLFW iconifies a full-screen window that loses the focus: the demo
    // would vanish the moment the author clicks into the editor beside it.
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);

    GLFWwindow* window = glfwCreateWindow(input.width, input.height, WINDOW_TITLE, glfwGetPrimaryMonitor(), nullptr);
    if (!window) {
        glfwTerminate();
        fail("", "Error creating GLFW-window!");
    }
    glfwMakeContextCurrent(window);
    if (!openGlLoaded()) {
        glfwDestroyWindow(window);
        glfwTerminate();
        fail("", "Error initializing OpenGL loader!");
    }
    glfwSwapInterval(1);
    glViewport(0, 0, input.width, input.height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (glGetError() != GL_NO_ERROR) {
        glfwDestroyWindow(window);
        glfwTerminate();
        fail("", "Error initializing GL!");
    }

    followInput(window, input);
    return window;
}

// Nanoseconds, so two saves within a second both count; -1 for a file that is not there.
static std::int64_t modificationTime(const char* path)
{
    struct stat info {};
    if (stat(path, &info) != 0)
        return -1;
    return std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// First of all: the shipped demo and the runtime's own shaders are read
// from there, whatever the folder holds.
static void findResources(Demo& demo)
{
    const Result<std::string> root = findResourceRoot();
    if (!root)
        fail("", root.error().reason);
    demo.resRoot = *root;
}

// The demo is the folder's kelvane.toml, or the shipped one when there is
// none. Read before the window opens: a project file that does not hold
// together ends the run with its line, and nothing flashes on the screen.
static void chooseProject(Demo& demo)
{
    demo.projectFile = projectFileIn("");
    demo.projectFileTime = modificationTime(demo.projectFile.c_str());
    Result<Project> project = loadFolderProject("", demo.resRoot);
    if (!project)
        fail("", failureText(project.error()));
    demo.project = *project;
}

static void startDemo(Demo& demo)
{
    demo.quad = std::make_unique<Quad>();

    AudioStream& music = AudioStream::getInstance();
    // The music decodes once the first picture is up (see the loop in main).
    music.init(demo.project.music, demo.project.beatsPerMinute, demo.project.rowsPerBeat,
               AudioStream::Decoding::whenAsked);
    demo.streamHandle = music.getStreamHandle();

    demo.device = sync_create_device(demo.project.trackFileBase.c_str());
    // Every later step reads tracks: without a device there is no demo to run.
    if (!demo.device)
        fail("sync", "failed to init");
    reportSyncLines(demo.device);
    demo.composer = std::make_unique<FrameComposer>(demo.project, demo.resRoot, demo.device, *demo.quad,
                                                    demo.input.width, demo.input.height);

    if (sync_tcp_connect_within(demo.device, EDITOR_HOST, EDITOR_PORT, START_UP_CONNECT_MS) != 0)
        report(Severity::warning, "sync", "failed to connect");

    demo.reloadTimer = std::make_unique<Timer>();
    demo.clockTimer = std::make_unique<Timer>();
    demo.scenePassProfiler = std::make_unique<GpuProfiler>(PROFILER_WINDOW);
    demo.postPassProfiler = std::make_unique<GpuProfiler>(PROFILER_WINDOW);
}

// Another music file or tempo: the new clock starts where the old one stood,
// at the same row, playing or paused as it was. Music that cannot be read
// keeps the old music and its tempo, said on one line; false then.
static bool switchClock(Demo& demo, const Project& changed)
{
    if (!changed.music.empty() && !audioPlayer::looksLikeMusic(changed.music.c_str())) {
        report({Severity::warning, "project",
                "cannot read the music " + changed.music + "; the old music and its tempo play on",
                SourcePlace{demo.projectFile}});
        return false;
    }
    AudioStream& music = AudioStream::getInstance();
    const int row = static_cast<int>(std::floor(music.getRow()));
    const bool playing = music.isPlaying();
    music.init(changed.music, changed.beatsPerMinute, changed.rowsPerBeat);
    demo.streamHandle = music.getStreamHandle();
    music.setRow(row);
    if (playing)
        music.play();
    return true;
}

// Another base: the tracks are saved where they came from, then read anew
// from the new files; a connected editor sees the demo come back and sends
// its keys again. False, with the old files kept, when there is no memory
// for a new device.
static bool switchTrackFiles(Demo& demo, const Project& changed)
{
    sync_device* device = sync_create_device(changed.trackFileBase.c_str());
    if (!device) {
        report(Severity::warning, "sync", "failed to init; the track files stay as they were");
        return false;
    }
    reportSyncLines(device);
    // The composer reads its tracks from the old device: it goes first.
    demo.composer.reset();
    sync_save_tracks(demo.device);
    sync_destroy_device(demo.device);
    demo.device = device;
    return true;
}

// A saved kelvane.toml that holds together replaces the scenes, the post pass
// and the tracks they read while the demo runs: new tracks are registered, and
// asked of a connected editor. Another music file, tempo or track file base
// applies at once too. One that does not hold together is reported and
// changes nothing.
static void followProjectFile(Demo& demo)
{
    if (demo.projectFile.empty())
        return;
    const std::int64_t time = modificationTime(demo.projectFile.c_str());
    if (time == demo.projectFileTime)
        return;
    demo.projectFileTime = time;

    Result<Project> read = loadProject(demo.projectFile);
    if (!read) {
        report(
            {Severity::warning, "project", read.error().reason + "; the demo goes on unchanged", read.error().place});
        return;
    }
    Project& changed = *read;
    if (changed == demo.project)
        return;
    const Project& running = demo.project;
    if ((changed.music != running.music || changed.beatsPerMinute != running.beatsPerMinute
         || changed.rowsPerBeat != running.rowsPerBeat)
        && !switchClock(demo, changed)) {
        changed.music = running.music;
        changed.beatsPerMinute = running.beatsPerMinute;
        changed.rowsPerBeat = running.rowsPerBeat;
    }
    if (changed.trackFileBase != running.trackFileBase && !switchTrackFiles(demo, changed))
        changed.trackFileBase = running.trackFileBase;
    demo.composer = std::make_unique<FrameComposer>(changed, demo.resRoot, demo.device, *demo.quad, demo.input.width,
                                                    demo.input.height);
    report(Severity::notice, "project",
           demo.projectFile + " applied: " + std::to_string(changed.scenes.size()) + " scenes");
    demo.project = changed;
}

static void drawFrame(Demo& demo)
{
    AudioStream& music = AudioStream::getInstance();
    const double row = music.getRow();
    if (sync_update(demo.device, static_cast<int>(std::floor(row)), &audioSync, &demo.streamHandle) != 0)
        sync_tcp_connect(demo.device, EDITOR_HOST, EDITOR_PORT);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The project file is looked at before the scene is chosen: a new project
    // may have fewer scenes.
    const bool checkFiles = demo.reloadTimer->getSeconds() > RELOAD_PERIOD;
    if (checkFiles)
        followProjectFile(demo);
    const unsigned scene = demo.composer->sceneAt(row);

    if (checkFiles) {
        demo.composer->reload(scene);
        demo.reloadTimer->reset();
    }

    music.getFFT(demo.spectrum);
    const FrameInputs inputs{
        row, demo.clockTimer->getSeconds(), demo.input.width, demo.input.height, demo.input.cursor, demo.spectrum};
    demo.composer->draw(scene, inputs, nullptr, demo.scenePassProfiler.get(), demo.postPassProfiler.get());
}

static void endDemo(Demo& demo)
{
    sync_save_tracks(demo.device);
    sync_destroy_device(demo.device);
}

// One turn of the loop: the window's events, then a frame drawn and shown.
static void showFrame(GLFWwindow* window, Demo& demo)
{
    glfwPollEvents();
    if (demo.input.resized) {
        demo.composer->resize(demo.input.width, demo.input.height);
        demo.input.resized = false;
    }
    drawFrame(demo);
    glfwSwapBuffers(window);
}

int main(int, char** argv)
{
    restartWithHugePages(argv);
    Demo demo;  // never destroyed: exit() below skips it, so no OpenGL call follows the context's end
    findResources(demo);
    chooseProject(demo);
    GLFWwindow* window = openWindow(demo.input);
    startDemo(demo);

    // The close flag is only ever set while events are polled, so the first
    // frame needs no check of its own.
    showFrame(window, demo);
    // Decoding the music takes a core and a stream of fresh pages; on a
    // machine whose renderer wants every core it slowed the programs' build
    // and the first frame by half, so it starts once that frame is shown.
    AudioStream::getInstance().startDecoding();
    while (!glfwWindowShouldClose(window))
        showFrame(window, demo);

    endDemo(demo);
    glfwDestroyWindow(window);
    glfwTerminate();
    std::exit(0);
}
