// The release player: the program a demoparty's organisers start. It plays
// the demo in the folder beside it (NAME/demo, found from its own
// executable, never from the working folder) full screen from its first row
// to its last and quits with status 0; Esc quits sooner. It draws with the
// runner's own classes, so it shows what the runner shows, but it is no
// authoring tool: it never dials an editor, never writes a file (tracks are
// read, never saved) and watches nothing, so it runs from read-only media.
// A problem at start is one line on standard error and status 1.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "audioStream.h"
#include "frameComposer.h"
#include "plainAnswer.h"
#include "playerOptions.h"
#include "project.h"
#include "quad.h"
#include "report.h"
#include "resourceRoot.h"
#include "sync.h"
#include "syncReports.h"

namespace fs = std::filesystem;

namespace {
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_BAD_OPTION = 2;
// The folder beside the player that holds the demo, and below it the
// runtime's own shaders (the full-screen vertex shader, the plain post pass).
const char* const DEMO_FOLDER = "data";
const char* const RUNTIME_RES = "res/";
constexpr int WINDOWED_WIDTH = 1280;
constexpr int WINDOWED_HEIGHT = 720;

// All the player's mutable state lives here, in main's unit: written by the
// window callbacks, which GLFW calls only inside glfwPollEvents on this thread.
std::string PROGRAM = "kelvane-player";
std::string LAST_GLFW_ERROR;
int FRAME_WIDTH = 0;
int FRAME_HEIGHT = 0;
bool RESIZED = true;

void say(const std::string& line)
{
    report(Severity::error, PROGRAM, line);
}

[[noreturn]] void fail(const std::string& line)
{
    say(line);
    std::exit(STATUS_FAILED);
}

// GLFW's complaints come back through the step that failed, worded there,
// so a failed start stays one line.
void keepGlfwError(int, const char* description)
{
    LAST_GLFW_ERROR = description;
}

void keyCallback(GLFWwindow* window, int key, int, int action, int)
{
    if (action == GLFW_PRESS && key == GLFW_KEY_ESCAPE)
        glfwSetWindowShouldClose(window, 1);
}

void framebufferSizeCallback(GLFWwindow*, int width, int height)
{
    FRAME_WIDTH = width;
    FRAME_HEIGHT = height;
    RESIZED = true;
}

// The folder the player's own executable is in: a release is started from
// anywhere, by a path or from a file manager.
std::string ownFolder()
{
    const Result<std::string> self = ownExecutable();
    if (!self)
        fail(self.error().reason);
    return fs::path(*self).parent_path().string();
}

void listMonitors()
{
    if (!glfwInit())
        fail("no display: " + LAST_GLFW_ERROR);
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        answer(std::to_string(i) + ": " + glfwGetMonitorName(monitors[i]) + " " + std::to_string(mode ? mode->width : 0)
               + "x" + std::to_string(mode ? mode->height : 0) + " " + std::to_string(mode ? mode->refreshRate : 0)
               + " Hz" + (monitors[i] == primary ? " (primary)" : ""));
    }
    glfwTerminate();
}

GLFWwindow* openWindow(const PlayerOptions& options)
{
    if (!glfwInit())
        fail("no display: " + LAST_GLFW_ERROR);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    // A competition screen must not vanish when something else takes the focus.
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);

    GLFWmonitor* monitor = nullptr;
    int width = options.width ? options.width : WINDOWED_WIDTH;
    int height = options.height ? options.height : WINDOWED_HEIGHT;
    if (!options.windowed) {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        if (options.monitor >= count)
            fail("--monitor " + std::to_string(options.monitor) + ": the monitors are numbered 0 to "
                 + std::to_string(count - 1) + " (see --list-monitors)");
        monitor = options.monitor >= 0 ? monitors[options.monitor] : glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!mode)
            fail("no monitor to play on: " + LAST_GLFW_ERROR);
        // The monitor's current mode, so the screen does not switch modes
        // (and the projector does not resync) unless --size asks for one.
        glfwWindowHint(GLFW_RED_BITS, mode->redBits);
        glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
        glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
        glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
        if (!options.width) {
            width = mode->width;
            height = mode->height;
        }
    }
    GLFWwindow* window = glfwCreateWindow(width, height, PROGRAM.c_str(), monitor, nullptr);
    if (!window)
        fail("this machine gives no OpenGL 4.1 core window: " + LAST_GLFW_ERROR);
    glfwMakeContextCurrent(window);
    GLint major = 0;
    GLint minor = 0;
    if (epoxy_gl_version() >= 30) {
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
    }
    if (major * 10 + minor < 41)
        fail("this machine's OpenGL is " + std::to_string(major) + "." + std::to_string(minor)
             + ", and the demo needs 4.1");
    glfwSwapInterval(options.vsync ? 1 : 0);
    if (monitor)
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    glfwGetFramebufferSize(window, &FRAME_WIDTH, &FRAME_HEIGHT);
    glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetFramebufferSizeCallback(window, framebufferSizeCallback);
    return window;
}

// What the player holds while it plays. Never destroyed: the process ends
// through exit() once the OpenGL context is gone.
struct Show {
    Project project;
    std::unique_ptr<Quad> quad;
    sync_device* device = nullptr;
    std::unique_ptr<FrameComposer> composer;
    double pictureDelayRows = 0.0;  // --av-offset in rows
    double endRow = 0.0;  // 0: the music's end
    bool musicStarted = false;
    float spectrum[SpectrumBands::SPECTRUM_SIZE] = {};
};

void readDemo(Show& show)
{
    const std::string demoFolder = ownFolder() + "/" + DEMO_FOLDER;
    // Every relative path the demo names (its track files above all) is
    // below its folder, so the player works from there whatever folder it
    // was started in.
    if (chdir(demoFolder.c_str()) != 0)
        fail("no demo beside it: " + demoFolder + " cannot be opened");
    if (projectFileIn("").empty())
        fail(demoFolder + ": no " + PROJECT_FILE);
    Result<Project> project = loadFolderProject("", RUNTIME_RES);
    if (!project)
        fail(demoFolder + "/" + failureText(project.error()));
    show.project = *project;
    if (show.project.music.empty() && show.project.lengthRows == 0)
        fail(demoFolder + "/" + PROJECT_FILE + ": no music and no length_rows: the demo would never end");
    if (!show.project.music.empty() && access(show.project.music.c_str(), R_OK) != 0)
        fail("cannot read the music " + demoFolder + "/" + show.project.music);
}

void startShow(Show& show, const PlayerOptions& options)
{
    show.quad = std::make_unique<Quad>();
    show.device = sync_create_device(show.project.trackFileBase.c_str());
    if (!show.device)
        fail("cannot read the tracks");
    reportSyncLines(show.device);
    show.composer = std::make_unique<FrameComposer>(show.project, RUNTIME_RES, show.device, *show.quad, FRAME_WIDTH,
                                                    FRAME_HEIGHT);
    if (!show.composer->allBuilt())
        fail("a shader did not build on this machine's OpenGL (its log is above)");
    RESIZED = false;
    const int rate = show.project.rowRate();
    show.pictureDelayRows = options.avOffsetMs / 1000.0 * rate;
    show.endRow = show.project.lengthRows;

    AudioStream& music = AudioStream::getInstance();
    music.init(show.project.music, show.project.beatsPerMinute, show.project.rowsPerBeat,
               AudioStream::Decoding::whenAsked);
    if (!show.project.music.empty() && music.getStreamHandle() == 0)
        fail("cannot play the music " + show.project.music);
}

void drawFrame(Show& show, double soundRow)
{
    const double row = std::max(0.0, soundRow - show.pictureDelayRows);
    glClear(GL_COLOR_BUFFER_BIT);
    AudioStream::getInstance().getFFT(show.spectrum);
    const float cursor[2] = {0.0f, 0.0f};
    // uTime is the music's time, as in a capture, so every showing is the same.
    const float seconds = static_cast<float>(row / show.project.rowRate());
    const FrameInputs inputs{row, seconds, FRAME_WIDTH, FRAME_HEIGHT, cursor, show.spectrum};
    show.composer->draw(show.composer->sceneAt(row), inputs, nullptr);
}

// Whether the demo reached its end at this frame: its length in rows, or
// the music played to its last sample.
bool reachedEnd(Show& show, double soundRow)
{
    AudioStream& music = AudioStream::getInstance();
    if (show.endRow > 0.0 && soundRow >= show.endRow)
        return true;
    if (show.project.music.empty())
        return false;
    if (music.isLoading())
        return false;
    if (music.getStreamHandle() == 0)
        fail("the music " + show.project.music + " cannot be decoded");
    const bool playing = music.isPlaying();
    show.musicStarted = show.musicStarted || playing;
    return show.musicStarted && !playing;
}

void startAgain(Show& show)
{
    AudioStream& music = AudioStream::getInstance();
    music.setRow(0);
    music.play();
    show.musicStarted = false;
    show.composer->resetBands();
}
}

int main(int argc, char** argv)
{
    glfwSetErrorCallback(keepGlfwError);
    PROGRAM = fs::path(argv[0]).filename().string();
    setReportProgram(PROGRAM);
    const Result<PlayerOptions> parsed = PlayerOptions::parse(argc, argv, PROGRAM);
    if (!parsed) {
        say(failureText(parsed.error()));
        return STATUS_BAD_OPTION;
    }
    const PlayerOptions& options = *parsed;
    if (options.action == PlayerOptions::Action::Help || options.action == PlayerOptions::Action::Version) {
        answer(options.answer);
        return 0;
    }
    if (options.action == PlayerOptions::Action::ListMonitors) {
        listMonitors();
        return 0;
    }

    Show show;
    readDemo(show);
    GLFWwindow* window = openWindow(options);
    startShow(show, options);

    AudioStream& music = AudioStream::getInstance();
    // The first picture goes up before the music decodes; the clock stands
    // at row 0 until the music plays.
    drawFrame(show, 0.0);
    glfwSwapBuffers(window);
    music.startDecoding();
    music.play();
    while (true) {
        glfwPollEvents();
        if (glfwWindowShouldClose(window))
            break;
        if (RESIZED) {
            show.composer->resize(FRAME_WIDTH, FRAME_HEIGHT);
            glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
            RESIZED = false;
        }
        const double soundRow = music.getRow();
        if (reachedEnd(show, soundRow)) {
            if (!options.loop)
                break;
            startAgain(show);
            continue;
        }
        drawFrame(show, soundRow);
        glfwSwapBuffers(window);
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    std::exit(0);
}
