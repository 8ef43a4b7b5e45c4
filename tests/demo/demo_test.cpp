// The whole demo as a user and an editor meet it: the runner binary on the
// test display, a scripted editor on the runner's fixed editor port, real
// key presses, real screenshots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <sndfile.h>

#include "ownResources.h"
#include "process.h"
#include "programs.h"
#include "scriptedEditor.h"
#include "sync_protocol.h"
#include "soundFixture.h"
#include "xDisplay.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
constexpr uint16_t EDITOR_PORT = SYNC_DEFAULT_PORT;
const char* const TRACK_NAMES[] = {"activeScene", "plasma", "vertical", "distance", "zoom", ""};

const Bytes SAVE_TRACKS{SYNC_CMD_SAVE_TRACKS};

Bytes allTrackRequests()
{
    Bytes requests;
    for (const char* name : TRACK_NAMES)
        requests = requests + getTrackRequest(name);
    return requests;
}

// Flat-colour scenes make the active scene readable from one pixel.
const char* const FLAT_SCENE = R"(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(%s, 1.0); }
)";
const char* const PASS_THROUGH_POST = R"(#version 410 core
uniform sampler2D uHdrSampler;
uniform vec2 uRes;
out vec4 fragColor;
void main() { fragColor = texture(uHdrSampler, gl_FragCoord.xy / uRes); }
)";

std::string flatScene(const char* rgb)
{
    char text[256];
    std::snprintf(text, sizeof text, FLAT_SCENE, rgb);
    return text;
}

constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, MAGENTA = 0xFF00FF;

// Red, turned magenta once the left button is pressed on the right half: a
// click sent after a key shows on the screen that the key has been handled,
// where the key itself shows nothing.
const char* const CLICK_MARKED_SCENE = R"(#version 410 core
uniform vec2 uMPos;
out vec4 fragColor;
void main() { fragColor = vec4(1.0, 0.0, uMPos.x > 0.0 ? 1.0 : 0.0, 1.0); }
)";

// A copy of the runner beside resources of the test's own: the real vertex
// shader and music, and flat scenes.
class TestResources {
public:
    TestResources()
    {
        write("plasma3d_frag.glsl", flatScene("1.0, 0.0, 0.0"));
        write("aaltojavittu.glsl", flatScene("0.0, 1.0, 0.0"));
        write("barfft_frag.glsl", flatScene("0.0, 0.0, 1.0"));
        write("post_frag.glsl", PASS_THROUGH_POST);
    }
    void write(const std::string& shader, const std::string& text) { writeFile(resource("shader/" + shader), text); }
    // As the copy names it: "shader/post_frag.glsl".
    std::string resource(const std::string& relative) const { return own.resource(relative); }
    const std::string& runner() const { return own.program(); }

private:
    ProgramWithOwnResources own{KELVANE_BINARY};
};

// Files a test puts in the runner's working directory before it starts: name, content.
using Files = std::vector<std::pair<std::string, std::string>>;

bool seed(const TempDir& dir, const Files& files)
{
    for (const auto& [name, content] : files)
        writeFile(dir.file(name), content);
    return true;
}

// The runner in its own working directory (empty unless given files), with its window found.
class RunningDemo {
public:
    explicit RunningDemo(const std::string& binary, const Files& files = {}, const std::string& audioDriver = "dummy")
        : seeded(seed(dir, files))
          // The runner ends GLFW before it exits, which unloads the OpenGL driver; in a
          // sanitizer build the driver's leftovers would then read as leaks of ours.
          ,
          runner({binary}, {dir.path(), {{"SDL_AUDIODRIVER", audioDriver}, {"ASAN_OPTIONS", "detect_leaks=0"}}})
    {
        window = waitForWindow("Kelvane", 20s);
        if (window)
            xdotool("windowfocus --sync " + std::to_string(window->id));
    }
    ~RunningDemo()
    {
        if (runner.running())
            quit();
    }
    std::optional<int> quit()
    {
        xdotool("key Escape");
        return runner.waitForExit(10s);
    }
    void press(const char* key) { ASSERT_EQ(xdotool(std::string("key ") + key), 0); }
    // Presses the key, then the left button on the window's right half, in
    // one xdotool call so that they arrive in that order.
    void pressThenClick(const char* key)
    {
        ASSERT_EQ(xdotool(std::string("key ") + key + " mousemove --window " + std::to_string(window->id) + " "
                          + std::to_string(window->width * 3 / 4) + " " + std::to_string(window->height / 2)
                          + " click 1"),
                  0);
    }

    TempDir dir;
    bool seeded;
    Process runner;
    std::optional<WindowInfo> window;
};

// The editor side of one connection: greets and takes the six track requests.
std::unique_ptr<ScriptedEditor> acceptDemo()
{
    auto editor = std::make_unique<ScriptedEditor>(ScriptedEditor::Answer::Hello, EDITOR_PORT);
    EXPECT_TRUE(editor->greeted());
    const Bytes expected = allTrackRequests();
    EXPECT_EQ(hex(editor->receive(expected.size(), 30s)), hex(expected));
    return editor;
}

// Row reports, in arrival order: in the bytes, or sent by the runner within the time.
std::vector<int32_t> rowReports(const Bytes& bytes)
{
    std::vector<int32_t> rows;
    for (size_t i = 0; i + 5 <= bytes.size(); i += 5) {
        EXPECT_EQ(bytes[i], 3) << hex(bytes);
        rows.push_back(static_cast<int32_t>(uint32_t(bytes[i + 1]) << 24 | uint32_t(bytes[i + 2]) << 16
                                            | uint32_t(bytes[i + 3]) << 8 | uint32_t(bytes[i + 4])));
    }
    return rows;
}

std::vector<int32_t> rowReports(ScriptedEditor& editor, std::chrono::milliseconds during)
{
    return rowReports(editor.receiveAll(during));
}

// A .track file: the key count, then row, value and interpolation per key, little-endian.
struct Key {
    int32_t row;
    float value;
    uint8_t interpolation;
};
Bytes trackFile(const std::vector<Key>& keys)
{
    Bytes out;
    auto append32 = [&out](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    };
    append32(static_cast<uint32_t>(keys.size()));
    for (const Key& key : keys) {
        uint32_t bits = 0;
        std::memcpy(&bits, &key.value, sizeof bits);
        append32(static_cast<uint32_t>(key.row));
        append32(bits);
        out.push_back(key.interpolation);
    }
    return out;
}

Bytes fileBytes(const std::string& path)
{
    std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
}

TEST(Demo, WithoutEditorDrawsTheDemoAndSavesSixTracksInCreationOrder)
{
    RunningDemo demo(KELVANE_BINARY);
    ASSERT_TRUE(demo.window) << demo.runner.standardError();
    // Start-up decodes the music and builds four programs on a software renderer: give it time.
    const Screenshot shot = waitForScreen(&Screenshot::mostlyLit, 20s);
    EXPECT_GT(shot.nonBlackCount(), shot.pixels.size() / 2) << "the picture stays mostly black";

    auto status = demo.quit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << demo.runner.standardError();
    EXPECT_EQ(count(demo.runner.standardOutput(), "[sync] failed to connect\n"), 1u) << demo.runner.standardOutput();

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(demo.dir.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{"sync_.track", "sync_activeScene.track", "sync_distance.track",
                                        "sync_plasma.track", "sync_vertical.track", "sync_zoom.track"}));
    // Written in the order the tracks were created.
    int64_t previous = 0;
    for (const char* name : TRACK_NAMES) {
        struct stat info {};
        ASSERT_EQ(stat(demo.dir.file(std::string("sync_") + name + ".track").c_str(), &info), 0) << name;
        int64_t written = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        EXPECT_GE(written, previous) << name;
        previous = written;
    }
}

TEST(Demo, EditorStartedLaterDrivesScenesMusicAndSaves)
{
    TestResources resources;
    RunningDemo demo(resources.runner());
    ASSERT_TRUE(demo.window) << demo.runner.standardError();
    ASSERT_TRUE(demo.runner.waitForOutput("[sync] failed to connect", 30s));
    EXPECT_TRUE(waitForCentre(RED, 30s)) << "no key on activeScene shows scene 0";

    auto editor = acceptDemo();
    struct Step {
        float value;
        uint32_t colour;
    };
    for (const Step& step :
         {Step{1.0f, GREEN}, Step{2.0f, BLUE}, Step{3.7f, BLUE}, Step{-1.0f, RED}, Step{1.0f, GREEN}}) {
        editor->send(setKeyCommand(0, 0, step.value, 0));
        EXPECT_TRUE(waitForCentre(step.colour, 30s)) << "activeScene " << step.value;
    }

    editor->send(setRowCommand(100) + pauseCommand(0));
    // The frame that seeks reports the row it read before the editor's
    // commands; the seek may land a hair below row 100.
    std::vector<int32_t> rows;
    int stale = 0;
    for (Bytes report = editor->receive(5, 10s); report.size() == 5; report = editor->receive(5, 10s)) {
        if (rowReports(report).front() >= 99) {
            rows = rowReports(report);
            break;
        }
        ++stale;
    }
    ASSERT_FALSE(rows.empty()) << "no report from row 100 on";
    EXPECT_LE(stale, 1) << "only the seeking frame reports an earlier row";
    EXPECT_LT(rows.front(), 100 + 23);
    // Ten reports, however long a loaded machine takes to draw their frames;
    // how fast the rows go is the music clock's, which its own tests hold.
    waitUntil(
        [&] {
            const std::vector<int32_t> more = rowReports(*editor, 500ms);
            rows.insert(rows.end(), more.begin(), more.end());
            return rows.size() >= 10;
        },
        60s, std::chrono::milliseconds(0));
    ASSERT_GE(rows.size(), 10u);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_GT(rows[i], rows[i - 1]) << "a row is reported only when it changed";

    editor->send(pauseCommand(1));
    editor->send(setKeyCommand(1, 8, 0.25f, 1) + SAVE_TRACKS);
    const std::string lastFile = demo.dir.file("sync_.track");  // tracks are saved in creation order
    waitUntil([&] { return fs::exists(lastFile); }, 30s);
    EXPECT_EQ(hex(fileBytes(demo.dir.file("sync_activeScene.track"))), hex(trackFile({{0, 1.0f, 0}})));
    EXPECT_EQ(hex(fileBytes(demo.dir.file("sync_plasma.track"))), hex(trackFile({{8, 0.25f, 1}})));
    EXPECT_EQ(hex(fileBytes(lastFile)), hex(trackFile({})));

    // An editor that goes away and comes back is found again, and its keys replace the old ones.
    editor.reset();
    editor = acceptDemo();
    EXPECT_TRUE(waitForCentre(RED, 30s)) << "the new connection empties every track";
    editor->send(setKeyCommand(0, 0, 2.0f, 0));
    EXPECT_TRUE(waitForCentre(BLUE, 30s));

    auto status = demo.quit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

// The music plays alike through SDL's silent output and through a real sound
// server (the private one tools/with-sound-server starts).
class DemoOnOutput : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "pulseaudio" && !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "no sound server: run under tools/with-sound-server";
    }
};

TEST_P(DemoOnOutput, KeyPStartsAndPausesTheMusicAndOStopsIt)
{
    TestResources resources;
    resources.write("plasma3d_frag.glsl", CLICK_MARKED_SCENE);
    RunningDemo demo(resources.runner(), {}, GetParam());
    ASSERT_TRUE(demo.window);
    auto editor = acceptDemo();
    EXPECT_TRUE(rowReports(*editor, 500ms).empty()) << "the music does not start by itself";

    demo.press("p");
    // The music may still be decoding: it starts once decoded.
    ASSERT_EQ(editor->receive(5, 15s).size(), 5u) << "P starts the music";
    std::vector<int32_t> playing = rowReports(*editor, 3000ms);
    ASSERT_GE(playing.size(), 5u) << "reports";
    for (size_t i = 1; i < playing.size(); ++i)
        EXPECT_GT(playing[i], playing[i - 1]) << "rows only rise while playing";
    // Reports that arrive within three seconds span three seconds of rows, less
    // a frame or two at either end on a slow software renderer. The server
    // plays in real time; SDL's silent output, starved on a loaded machine,
    // falls behind, so its pace is not checked here.
    if (std::string(GetParam()) == "pulseaudio") {
        EXPECT_NEAR((playing.back() - playing.front()) / 3.0, 23.0, 3.0) << playing.size() << " reports; rows a second";
    }

    demo.pressThenClick("p");
    ASSERT_TRUE(waitForCentre(MAGENTA, 10s)) << "the click after P never showed";
    // Whatever was reported before the pause has arrived by now.
    editor->receiveAll(0ms);
    EXPECT_TRUE(rowReports(*editor, 700ms).empty()) << "P again pauses";

    demo.press("o");
    demo.press("p");
    std::vector<int32_t> restarted = rowReports(*editor, 1000ms);
    ASSERT_FALSE(restarted.empty());
    EXPECT_LT(restarted.front(), 15) << "O then P plays from the start";
    EXPECT_LT(restarted.front(), playing.back());
}

TEST(Demo, EditedPostShaderIsRebuiltWhileRunningAndABrokenEditKeepsThePicture)
{
    TestResources resources;
    RunningDemo demo(resources.runner());
    ASSERT_TRUE(demo.window);
    ASSERT_TRUE(waitForCentre(RED, 30s));
    const size_t builds = count(demo.runner.standardOutput(), "loaded\n");

    resources.write("post_frag.glsl", R"(#version 410 core
uniform sampler2D uHdrSampler;
uniform vec2 uRes;
out vec4 fragColor;
void main() { fragColor = vec4(texture(uHdrSampler, gl_FragCoord.xy / uRes).r, 0.0, 1.0, 1.0); }
)");
    EXPECT_TRUE(waitForCentre(MAGENTA, 30s)) << "the edit never showed";
    EXPECT_EQ(count(demo.runner.standardOutput(), "loaded\n"), builds + 1) << demo.runner.standardOutput();

    resources.write("post_frag.glsl", R"(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(oops, 1.0); }
)");
    ASSERT_TRUE(demo.runner.waitForOutput("In file " + resources.resource("shader/post_frag.glsl"), 30s))
        << demo.runner.standardOutput();
    EXPECT_EQ(grabScreen().centre(), MAGENTA) << "the old program keeps drawing";
}

// A new user starts the editor in a folder with no track files and the demo in
// demo/: the editor has no keys to send, and the demo's save at exit empties
// every track. Each file's keys survive in its .bak; a file that held no key
// (the demo's track with the empty name) is the same bytes again and stays.
TEST(Demo, EmptyingEveryTrackFromAnEditorInTheWrongFolderKeepsEachFileAsBak)
{
    Files originals;
    for (const char* name : TRACK_NAMES) {
        const std::string file = std::string("sync_") + name + ".track";
        originals.emplace_back(file, readFile(std::string(DEMO_DIR) + "/" + file));
        ASSERT_GE(originals.back().second.size(), 4u) << file;
    }
    RunningDemo demo(KELVANE_BINARY, originals);
    ASSERT_TRUE(demo.window) << demo.runner.standardError();
    auto editor = acceptDemo();  // answers no request: it has no keys

    auto status = demo.quit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << demo.runner.standardOutput();
    int kept = 0;
    for (const auto& [file, bytes] : originals) {
        EXPECT_EQ(hex(fileBytes(demo.dir.file(file))), hex(trackFile({}))) << file << " was not emptied";
        if (Bytes(bytes.begin(), bytes.end()) == trackFile({})) {
            EXPECT_FALSE(fs::exists(demo.dir.file(file + ".bak"))) << file;
            continue;
        }
        EXPECT_EQ(readFile(demo.dir.file(file + ".bak")), bytes) << file << ".bak";
        ++kept;
    }
    EXPECT_EQ(kept, 5) << "the demo's five tracks with keys";
}

TEST_P(DemoOnOutput, EditorSeekAfterOPlaysFromTheEditorsRow)
{
    TestResources resources;
    RunningDemo demo(resources.runner(), {}, GetParam());
    ASSERT_TRUE(demo.window);
    resources.write("plasma3d_frag.glsl", CLICK_MARKED_SCENE);
    auto editor = acceptDemo();
    // Scene 0 up to the row the editor seeks to, blue from there (less the
    // hair a seek may fall short).
    editor->send(setKeyCommand(0, 0, 0.0f, 0) + setKeyCommand(0, 499, 2.0f, 0));
    demo.press("p");
    ASSERT_EQ(editor->receive(5, 15s).size(), 5u) << "P starts the music once decoded";

    demo.pressThenClick("o");
    ASSERT_TRUE(waitForCentre(MAGENTA, 10s)) << "the click after O never showed";
    // Whatever was reported before the stop has arrived by now.
    editor->receiveAll(0ms);
    editor->send(setRowCommand(500));
    ASSERT_TRUE(waitForCentre(BLUE, 10s)) << "the seek lands while stopped";
    demo.press("p");
    std::vector<int32_t> rows = rowReports(*editor, 1000ms);
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), 499) << "the seek may land a hair below row 500";
    EXPECT_LT(rows.front(), 500 + 23) << "P after O and a seek plays from the row the editor set";
}

INSTANTIATE_TEST_SUITE_P(Outputs, DemoOnOutput, ::testing::Values("dummy", "pulseaudio"));

// Start-up does not wait for the music: with music that takes seconds to
// decode (four minutes of 48 kHz FLAC, resampled), the window comes and keys
// pressed at once are kept for when the music is ready, or end the run (which
// waits for the decoding to end, so nothing is torn down under it).
class SlowMusic : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string wav = resources.resource("music/mirelune.mp3");
        fs::remove(wav);
        ASSERT_TRUE(writeSound(wav, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, {{240.0, 220.0, 0.3}}));
    }
    TestResources resources;
};

TEST_F(SlowMusic, PPressedAtOnceStartsTheMusicOnceDecoded)
{
    ScriptedEditor editor(ScriptedEditor::Answer::Hello, EDITOR_PORT);  // the runner finds it at start-up
    RunningDemo demo(resources.runner());
    ASSERT_TRUE(demo.window);
    demo.press("p");
    ASSERT_TRUE(editor.greeted());
    const Bytes requests = allTrackRequests();
    EXPECT_EQ(hex(editor.receive(requests.size(), 10s)), hex(requests));
    const Bytes first = editor.receive(5, 60s);
    ASSERT_EQ(first.size(), 5u) << "the P pressed while decoding starts the music";
    EXPECT_LT(rowReports(first).front(), 23) << "from the start";
    EXPECT_GE(rowReports(editor, 1000ms).size(), 2u) << "and it plays on";
    auto status = demo.quit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST_F(SlowMusic, EscWhileDecodingEndsTheRunWithStatusZero)
{
    RunningDemo demo(resources.runner());
    ASSERT_TRUE(demo.window);
    xdotool("key Escape");
    auto status = demo.runner.waitForExit(60s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0) << demo.runner.standardError();
    EXPECT_EQ(demo.runner.standardError().find("Sanitizer"), std::string::npos) << demo.runner.standardError();
}

// Writing a new include usually comes after the line that includes it: the
// program that failed for want of the file is rebuilt once the file appears.
TEST(Demo, CreatingAMissingIncludeFileRebuildsThePostProgram)
{
    TestResources resources;
    resources.write("post_frag.glsl", R"(#version 410 core
#include "tint.glsl"
uniform sampler2D uHdrSampler;
uniform vec2 uRes;
out vec4 fragColor;
void main() { fragColor = tint(texture(uHdrSampler, gl_FragCoord.xy / uRes)); }
)");
    RunningDemo demo(resources.runner());
    ASSERT_TRUE(demo.window);
    ASSERT_TRUE(demo.runner.waitForOutput("Unable to open file " + resources.resource("shader/tint.glsl"), 10s))
        << demo.runner.standardOutput();
    // The scene and the post program are checked together: the scene's
    // rebuild shows a check has passed with the file still missing.
    const size_t builds = count(demo.runner.standardOutput(), "loaded\n");
    resources.write("plasma3d_frag.glsl", flatScene("1.0, 0.0, 0.0") + "// saved again\n");
    ASSERT_TRUE(waitUntil([&] { return count(demo.runner.standardOutput(), "loaded\n") > builds; }, 10s))
        << demo.runner.standardOutput();

    auto created = std::chrono::steady_clock::now();
    resources.write("tint.glsl", "vec4 tint(vec4 c) { return vec4(c.r, 0.0, 1.0, 1.0); }\n");
    // The runner checks every half second; a software-rendered frame on a
    // loaded machine may add a few hundred milliseconds more.
    ASSERT_TRUE(waitForCentre(MAGENTA, 30s)) << demo.runner.standardOutput();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - created);
    RecordProperty("rebuilt_after_ms", int(took.count()));
    EXPECT_EQ(count(demo.runner.standardOutput(), "[shader] stat failed"), 0u)
        << "the missing file was reported at every check";
}

namespace {
// What a process's environment holds for a variable, or nullopt.
std::optional<std::string> environmentOf(int pid, const std::string& name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
    for (std::string entry; std::getline(file, entry, '\0');)
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

// Kilobytes of the process's memory that lie in transparent huge pages.
long hugePageKib(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("AnonHugePages:", 0) == 0)
            return std::stol(line.substr(std::strlen("AnonHugePages:")));
    return -1;
}
}  // namespace

// Where the kernel gives transparent huge pages only on request, the runner
// asks glibc for them, keeping whatever tunables the person set; one who
// turned them off has the last word.
TEST(Demo, AsksForHugePagesWhereTheKernelGivesThemOnRequestOnly)
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    if (!std::getline(mode, line) || line.find("[madvise]") == std::string::npos)
        GTEST_SKIP() << "this kernel gives huge pages " << (line.empty() ? "never" : line) << ", not on request only";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's allocator takes no glibc tunables";
#endif
    const struct {
        std::optional<std::string> set;
        bool inHugePages;
    } cases[] = {
        {std::nullopt, true},
        {"glibc.malloc.mmap_max=65536", true},
        {"glibc.malloc.hugetlb=0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set.value_or("(not set)"));
        TempDir dir;
        Process runner({KELVANE_BINARY},
                       {dir.path(),
                        {{"SDL_AUDIODRIVER", "dummy"}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"GLIBC_TUNABLES", c.set}}});
        ASSERT_TRUE(waitForWindow("Kelvane", 20s)) << runner.standardError();
        // The person's tunables come first. glibc cuts the variable short
        // in place as it reads it, so only they can be seen from outside.
        if (c.set) {
            EXPECT_EQ(environmentOf(runner.processId(), "GLIBC_TUNABLES").value_or("").rfind(*c.set, 0), 0u);
        }
        // The off-screen target is made, and written, by the first picture.
        ASSERT_TRUE(waitForScreen(&Screenshot::mostlyLit, 20s).mostlyLit());
        EXPECT_EQ(hugePageKib(runner.processId()) > 0, c.inHugePages)
            << hugePageKib(runner.processId()) << " KiB in huge pages";
        xdotool("key Escape");
        const auto status = runner.waitForExit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << runner.standardError();
    }
}
