// A demo made into a party release: what kelvane-release refuses and
// writes, the release passing tools/check-release (a sandbox with only a
// party machine's libraries, traced, its screen compared with the capture),
// and the player's options on a display of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <functional>
#include <sstream>

#include <sndfile.h>

#include "process.h"
#include "programs.h"
#include "scratchProject.h"
#include "soundFixture.h"
#include "sync.h"
#include "xDisplay.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
constexpr uint32_t RED = 0xff0000;
constexpr uint32_t GREEN = 0x00ff00;

// The OpenGL driver's own allocations outlive every program that draws, so
// a sanitizer build's leak check would fail them all at exit; and it cannot
// run at all under strace, as check-release runs the player.
const std::pair<const std::string, std::optional<std::string>> NO_LEAK_CHECK{"ASAN_OPTIONS", "detect_leaks=0"};

ProgramRun release(const std::string& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), RELEASE_BINARY);
    Process program(arguments, {folder, {NO_LEAK_CHECK, {"DISPLAY", std::nullopt}}});
    const auto status = program.waitForExit(300s);
    return {status.value_or(-1), program.standardOutput(), program.standardError()};
}

ProgramRun checkRelease(const std::string& releaseFolder, const std::string& capture = CAPTURE_BINARY)
{
    Process check({CHECK_RELEASE, releaseFolder},
                  {"", {{"KELVANE_CAPTURE", capture}, {"DISPLAY", std::nullopt}, NO_LEAK_CHECK}});
    const auto status = check.waitForExit(900s);
    return {status.value_or(-1), check.standardOutput(), check.standardError()};
}

// The scratch project with a key on every track it reads: scene 0 (red at
// full level) to row 24, scene 1 (green at full level) from there; its
// music is 6 s at 48 kHz, 48 rows at 8 rows a second.
void keyEveryTrack(const ScratchProject& project)
{
    writeTrackFile(project.path(), "pick", {{0, 0.0f, 0}, {24, 1.0f, 0}});
    writeTrackFile(project.path(), "red:level", {{0, 1.0f, 0}});
    writeTrackFile(project.path(), "green:level", {{0, 1.0f, 0}});
}

// The newest GLIBC_ version any ELF file below folder needs, as readelf reads it.
std::string newestGlibcByReadelf(const std::string& folder)
{
    return runCommand("find '" + folder
                      + "' -type f -exec readelf -V {} + 2>/dev/null | grep -o 'Name: GLIBC_[0-9.]*' | "
                        "sed 's/Name: GLIBC_//' | sort -V | tail -n1 | tr -d '\\n'");
}

// A release of a scratch project keyed as keyEveryTrack, in out/NAME.
struct ScratchRelease {
    ScratchProject project;
    TempDir out;
    std::string folder;
    std::string player;

    explicit ScratchRelease(const std::string& name = "scratch")
    {
        keyEveryTrack(project);
        const ProgramRun made = release(project.path(), {"--name", name, "--out", out.path()});
        EXPECT_EQ(made.status, 0) << made.err;
        folder = out.file(name);
        player = folder + "/" + name;
    }
};

// The player on a display of the test's own, from the working folder "/",
// so nothing it finds can come from where it was started.
Process startPlayer(const std::string& player, const std::string& display, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), player);
    return Process(arguments, {"/", {{"DISPLAY", display}, {"SDL_AUDIODRIVER", "dummy"}, NO_LEAK_CHECK}});
}

// Waits until the middle of the window shows this colour (0xRRGGBB).
bool waitForWindowCentre(const WindowInfo& window, uint32_t colour, std::chrono::milliseconds timeout)
{
    const Screenshot last = waitForScreen(
        [&](const Screenshot& s) {
            return s.width > 0 && s.at(window.x + window.width / 2, window.y + window.height / 2) == colour;
        },
        timeout);
    return last.width > 0 && last.at(window.x + window.width / 2, window.y + window.height / 2) == colour;
}

class OnOwnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(display.name().empty()) << "no private display";
        // The screen helpers read the display this process names.
        setenv("DISPLAY", display.name().c_str(), 1);
    }
    PrivateDisplay display{"640x480x24"};
};
}

TEST(Release, ANewProjectWithMusicOfAnotherRatePassesThePartyCheck)
{
    TempDir place;
    ASSERT_TRUE(writeSound(place.file("song.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                           {{3.0, 220.0, 0.5}, {3.0, 660.0, 0.5}}));
    ASSERT_EQ(runHeadless({KELVANE_NEW_BINARY, "party", "--music", "song.wav"}, place.path(), 60s).status, 0);
    const std::string project = place.file("party");
    // The rings to row 32 (2 s at 16 rows a second), the bars after.
    writeTrackFile(project, "scene", {{0, 0.0f, 0}, {32, 1.0f, 0}});
    writeTrackFile(project, "flash", {{0, 0.0f, 0}});
    writeTrackFile(project, "rings:speed", {{0, 1.0f, 0}});
    writeTrackFile(project, "rings:hue", {{0, 0.3f, 0}});
    writeTrackFile(project, "bars:height", {{0, 0.8f, 0}});

    TempDir out;
    const ProgramRun made = release(project, {"--out", out.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::regex_search(made.err, std::regex("party/: [0-9.]+ MB \\(libraries [0-9.]+ MB\\)\n"))) << made.err;
    EXPECT_TRUE(std::regex_search(made.err, std::regex("party\\.tar\\.gz: [0-9.]+ MB\n"))) << made.err;
    EXPECT_EQ(made.err.find("warning"), std::string::npos) << "every track has its file: " << made.err;

    // Named for the working folder; the demo's files in a folder of their own.
    const std::string release = out.file("party");
    ASSERT_TRUE(fs::is_directory(release));
    EXPECT_EQ(access((release + "/party").c_str(), X_OK), 0);
    for (const char* file :
         {"data/kelvane.toml", "data/shaders/rings.frag", "data/shaders/common.glsl", "data/music/song.wav",
          "data/sync_scene.track", "lib/libSDL2-2.0.so.0", "lib/libstdc++.so.6", "lib/libsndfile.so.1", "README.txt"})
        EXPECT_TRUE(fs::is_regular_file(release + "/" + file)) << file;
    for (const char* machines : {"lib/libc.so.6", "lib/libGL.so.1", "lib/libX11.so.6", "lib/libasound.so.2"})
        EXPECT_FALSE(fs::exists(release + "/" + machines)) << machines << " is the party machine's own";
    EXPECT_EQ(runCommand("readelf -d '" + release + "/party' | grep -o 'R.*PATH.*'"),
              "RUNPATH)            Library runpath: [$ORIGIN/lib]\n");

    const std::string readme = readFile(release + "/README.txt");
    const std::string glibc = newestGlibcByReadelf(release);
    EXPECT_NE(readme.find("glibc " + glibc + " or later ("), std::string::npos) << glibc << "\n" << readme;
    EXPECT_NE(readme.find("Length:     0:06"), std::string::npos) << readme;
    EXPECT_NE(readme.find("OpenGL 4.1"), std::string::npos);
    EXPECT_NE(readme.find("--av-offset MS"), std::string::npos);

    // The archive holds the same folder, its player still executable.
    const std::string listing = runCommand("tar -tvzf '" + out.file("party.tar.gz") + "'");
    EXPECT_TRUE(std::regex_search(listing, std::regex("-rwxr-xr-x [^\n]* party/party\n"))) << listing;
    EXPECT_NE(listing.find("party/data/music/song.wav"), std::string::npos);

    const ProgramRun checked = checkRelease(release);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    for (const char* check : {"libraries", "plays", "no sockets", "no writes", "pictures"})
        EXPECT_NE(checked.out.find(std::string("PASS ") + check + ":"), std::string::npos) << checked.out;
}

TEST(Release, TheShippedDemoPlaysToItsEndInTheSandbox)
{
    // A folder without kelvane.toml is the shipped demo, with that folder's tracks.
    TempDir place;
    for (const auto& entry : fs::directory_iterator(DEMO_DIR))
        if (entry.path().extension() == ".track")
            fs::copy_file(entry.path(), place.file(entry.path().filename()));
    const ProgramRun made = release(place.path(), {"--name", "mirelune"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err.find("warning"), std::string::npos) << made.err;
    const ProgramRun checked = checkRelease(place.file("mirelune"));
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("PASS pictures:"), std::string::npos) << checked.out;
}

TEST(Release, CheckReleaseNamesWhatFails)
{
    ScratchRelease made;
    // Without its window library (which nothing of the machine's pulls in)
    // the player can neither start nor resolve.
    fs::remove(made.folder + "/lib/libglfw.so.3");
    const ProgramRun checked = checkRelease(made.folder);
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_TRUE(std::regex_search(checked.out, std::regex("FAIL libraries: scratch: [^\n]*libglfw\\.so\\.3")))
        << checked.out;
    EXPECT_NE(checked.out.find("FAIL plays: exited with status 127"), std::string::npos) << checked.out;
}

TEST(Release, CheckReleaseSeesAPictureAtTheWrongTime)
{
    ScratchRelease made;
    // A capture of the same demo keyed otherwise (green from the start)
    // stands in for a player that shows the wrong scene.
    TempDir other;
    fs::copy(made.folder + "/data", other.file("data"), fs::copy_options::recursive);
    writeTrackFile(other.file("data"), "pick", {{0, 1.0f, 0}});
    const std::string capture = other.file("capture");
    writeFile(capture, "#!/bin/sh\ncd '" + other.file("data") + "' && exec '" CAPTURE_BINARY "' \"$@\"\n");
    fs::permissions(capture, fs::perms::owner_all);
    const ProgramRun checked = checkRelease(made.folder, capture);
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(checked.out.find("PASS plays:"), std::string::npos) << checked.out;
    EXPECT_TRUE(std::regex_search(checked.out, std::regex("FAIL pictures: at [0-9.]+ s \\(closest frame differs by")))
        << checked.out;
}

TEST(Release, RefusesWhatWouldFailOnThePartyMachineOneLineEach)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchProject&, const std::string& out)> spoil;
        std::string line;  // the whole of standard error, past "kelvane-release: "
        bool prefixOnly;  // the line goes on with the compiler's words
    };
    const Case cases[] = {
        {"a shader that does not build",
         [](const ScratchProject& p, const std::string&) {
             writeFile(p.file("shaders/green.frag"), "#version 410 core\nout vec4 c;\nvoid main() { c = nope; }\n");
         },
         "scene 1's shader shaders/green.frag does not build: shaders/green.frag: 0:3(19): error:", true},
        {"a missing include",
         [](const ScratchProject& p, const std::string&) {
             writeFile(p.file("shaders/red.frag"), "#version 410 core\n#include \"gone.glsl\"\nvoid main() {}\n");
         },
         "scene 0's shader shaders/red.frag: its include shaders/gone.glsl is missing", false},
        {"music that cannot be read",
         [](const ScratchProject& p, const std::string&) { writeFile(p.file("music/tones.wav"), "RIFF, but no"); },
         "the music music/tones.wav cannot be read", false},
        {"a broken project file",
         [](const ScratchProject& p, const std::string&) {
             writeFile(p.file("kelvane.toml"), "fps = 60\n" + ScratchProject::PROJECT_FILE_TEXT);
         },
         "kelvane.toml:1:1: unknown key \"fps\" at the top level (known: music, bpm, rows_per_beat, length_rows, "
         "scene_track, track_files, uniform, scene, post)",
         false},
        {"a project without music or length",
         [](const ScratchProject& p, const std::string&) {
             writeFile(p.file("kelvane.toml"),
                       "bpm = 120\nrows_per_beat = 4\nscene_track = \"pick\"\n"
                       "[[scene]]\nshader = \"shaders/red.frag\"\ntracks = [\"red:level\"]\n");
         },
         "kelvane.toml: no music and no length_rows: the demo would never end", false},
        {"a taken name", [](const ScratchProject&, const std::string& out) { fs::create_directory(out + "/demo"); },
         "OUT/demo already exists: a release is never replaced (choose another --name)", false},
        {"a taken archive name",
         [](const ScratchProject&, const std::string& out) { writeFile(out + "/demo.tar.gz", ""); },
         "OUT/demo.tar.gz already exists: a release is never replaced (choose another --name)", false},
    };
    for (const Case& c : cases) {
        ScratchProject project;
        keyEveryTrack(project);
        TempDir out;
        c.spoil(project, out.path());
        const auto before = runCommand("ls -A '" + out.path() + "'");
        const ProgramRun made = release(project.path(), {"--name", "demo", "--out", out.path()});
        EXPECT_EQ(made.status, 1) << c.what;
        std::string expected = "kelvane-release: " + std::regex_replace(c.line, std::regex("OUT"), out.path());
        const std::vector<std::string> lines = linesOf(made.err);
        ASSERT_EQ(lines.size(), 1u) << c.what << ": " << made.err;
        if (c.prefixOnly)
            EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << c.what << ": " << lines[0];
        else
            EXPECT_EQ(lines[0], expected) << c.what;
        EXPECT_EQ(runCommand("ls -A '" + out.path() + "'"), before) << c.what << ": nothing is written";
    }
}

TEST(Release, BadOptionsAreOneLineAndStatus2)
{
    ScratchProject project;
    keyEveryTrack(project);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--nmae", "x"}, {"--name"}, {"--name", "a/b"}, {"--name", "data"}, {"stray"}}) {
        const ProgramRun made = release(project.path(), arguments);
        EXPECT_EQ(made.status, 2) << arguments[0];
        EXPECT_EQ(linesOf(made.err).size(), 1u) << made.err;
        EXPECT_EQ(made.err.rfind("kelvane-release: ", 0), 0u) << made.err;
    }
}

TEST(Release, ATrackWithoutItsFileIsAWarningAndTheReleaseIsMade)
{
    ScratchProject project;
    keyEveryTrack(project);
    fs::remove(project.file(sync_track_path("sync", "green:level")));
    TempDir out;
    const ProgramRun made = release(project.path(), {"--name", "demo", "--out", out.path()});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(linesOf(made.err).front(),
              "kelvane-release: warning: the track \"green:level\" has no file sync_green-3Alevel.track: it stays 0");
    EXPECT_TRUE(fs::is_directory(out.file("demo")));
    EXPECT_TRUE(fs::is_regular_file(out.file("demo.tar.gz")));
}

TEST_F(OnOwnDisplay, WindowedGivesThatSizeAndEscapeQuits)
{
    ScratchRelease made;
    Process player = startPlayer(made.player, display.name(), {"--windowed", "--size", "320x200"});
    const auto window = waitForWindow("scratch", 60s);
    ASSERT_TRUE(window) << player.standardError();
    EXPECT_EQ(window->width, 320);
    EXPECT_EQ(window->height, 200);
    ASSERT_TRUE(waitForWindowCentre(*window, RED, 60s));
    xdotool("key --window " + std::to_string(window->id) + " Escape");
    EXPECT_EQ(player.waitForExit(30s), 0) << player.standardError();
}

TEST_F(OnOwnDisplay, FullScreenTakesTheMonitorsModeAndEndsWithTheMusic)
{
    ScratchRelease made;
    Process player = startPlayer(made.player, display.name(), {});
    // The window may be mapped at its first size before it takes the
    // monitor's mode: wait for that mode, not the first sight of it.
    std::optional<WindowInfo> window;
    waitUntil(
        [&] {
            window = waitForWindow("scratch", 60s);
            return window && window->width == 640 && window->height == 480;
        },
        60s, 50ms);
    ASSERT_TRUE(window) << player.standardError();
    EXPECT_EQ(window->width, 640);
    EXPECT_EQ(window->height, 480);
    EXPECT_TRUE(waitForCentre(GREEN, 60s)) << "scene 1 from row 24";
    // The music is 6 s long; far more than that is a player that does not end.
    EXPECT_EQ(player.waitForExit(60s), 0) << player.standardError();
}

TEST_F(OnOwnDisplay, LoopPlaysPastTheEnd)
{
    ScratchRelease made;
    Process player = startPlayer(made.player, display.name(), {"--windowed", "--size", "64x64", "--loop"});
    const auto window = waitForWindow("scratch", 60s);
    ASSERT_TRUE(window) << player.standardError();
    ASSERT_TRUE(waitForWindowCentre(*window, GREEN, 60s)) << player.standardError();
    // Red again after green: the show started over where it would have ended.
    EXPECT_TRUE(waitForWindowCentre(*window, RED, 60s));
    EXPECT_TRUE(player.running());
    EXPECT_TRUE(waitForWindowCentre(*window, GREEN, 60s));
    xdotool("key --window " + std::to_string(window->id) + " Escape");
    EXPECT_EQ(player.waitForExit(30s), 0);
}

// The offset is seen against the sound's end, which it does not move: the
// player closes its window when the music ends. The picture marks two of its
// own moments, green from row 24 (3 s) and a dimmer green from row 32 (4 s),
// and a picture shown MS later reaches them MS closer to that end. What is
// compared is the span from the dimming to the end against the picture's own
// second from green to dim, not the wall clock alone: the player's clock is
// its music, which a starved machine plays slower than the wall, and it
// stretches both spans alike.
TEST_F(OnOwnDisplay, AvOffsetMovesThePictureAgainstTheSound)
{
    ScratchRelease made;
    const std::string data = made.folder + "/data";
    ASSERT_TRUE(fs::exists(data + "/" + sync_track_path("sync", "green:level")));
    writeTrackFile(data, "green:level", {{0, 1.0f, 0}, {32, 0.5f, 0}});
    // Half the green, give or take the driver's rounding.
    const auto dimGreen = [](uint32_t colour) {
        const uint32_t green = (colour >> 8) & 0xff;
        return (colour & 0xff00ff) == 0 && green >= 0x60 && green <= 0xa0;
    };
    struct Case {
        int offsetMs;
        double endAfterDimmingPerSecondOfPicture;  // (6 s - (4 s + offset)) / 1 s
    };
    // A picture late by more than a second would leave less than a second of
    // dimmed picture before the end, which a starved machine's slow
    // screenshots can miss altogether.
    for (const Case& c : {Case{1000, 1.0}, Case{0, 2.0}, Case{-1500, 3.5}}) {
        SCOPED_TRACE("--av-offset " + std::to_string(c.offsetMs));
        Process player = startPlayer(made.player, display.name(),
                                     {"--windowed", "--size", "64x64", "--av-offset", std::to_string(c.offsetMs)});
        const auto window = waitForWindow("scratch", 60s);
        ASSERT_TRUE(window) << player.standardError();
        const auto centre
            = [&](const Screenshot& s) { return s.at(window->x + window->width / 2, window->y + window->height / 2); };
        ASSERT_TRUE(waitForWindowCentre(*window, RED, 60s)) << player.standardError();
        ASSERT_TRUE(waitForWindowCentre(*window, GREEN, 60s));
        const auto green = Clock::now();
        const auto isDim = [&](const Screenshot& s) { return s.width > 0 && dimGreen(centre(s)); };
        ASSERT_TRUE(isDim(waitForScreen(isDim, 60s))) << "the picture did not dim at row 32";
        const auto dim = Clock::now();
        // The window gone: its middle is neither green any more.
        const auto isGone = [&](const Screenshot& s) { return s.width > 0 && centre(s) != GREEN && !isDim(s); };
        ASSERT_TRUE(isGone(waitForScreen(isGone, 60s))) << "the window stayed after the music";
        const auto gone = Clock::now();
        ASSERT_EQ(player.waitForExit(60s), 0);
        const double pictureSecond = std::chrono::duration<double>(dim - green).count();
        const double endAfterDimming = std::chrono::duration<double>(gone - dim).count();
        // Screenshots come tens of milliseconds apart and closing takes a
        // moment; the cases lie 1 and 1.5 apart, and a player that ignored
        // the offset would give 2 for each.
        EXPECT_NEAR(endAfterDimming / pictureSecond, c.endAfterDimmingPerSecondOfPicture, 0.6)
            << "--av-offset " << c.offsetMs << ": " << endAfterDimming << " s from the dimming to the end, "
            << pictureSecond << " s from green to dim";
    }
}

TEST_F(OnOwnDisplay, AProblemAtStartIsOneLineAndStatus1)
{
    ScratchRelease made;
    PrivateDisplay withoutGlx("640x480x24", {"-extension", "GLX"});
    ASSERT_FALSE(withoutGlx.name().empty());
    {
        Process player = startPlayer(made.player, withoutGlx.name(), {});
        EXPECT_EQ(player.waitForExit(60s), 1);
        const std::vector<std::string> lines = linesOf(player.standardError());
        ASSERT_EQ(lines.size(), 1u) << player.standardError();
        EXPECT_EQ(lines[0].rfind("scratch: this machine gives no OpenGL 4.1 core window: ", 0), 0u) << lines[0];
    }
    // A damaged copy of the music: the picture comes up, then the player says
    // so and ends, after the audio layer's own warning (standard error too:
    // the player's standard output holds only its answers).
    writeFile(made.folder + "/data/music/tones.wav", std::string(4096, 'x'));
    Process player = startPlayer(made.player, display.name(), {"--windowed", "--size", "64x64"});
    EXPECT_EQ(player.waitForExit(60s), 1);
    EXPECT_EQ(player.standardError(),
              "[audio] error opening stream from music/tones.wav\n"
              "scratch: the music music/tones.wav cannot be decoded\n");
}

TEST_F(OnOwnDisplay, MonitorsAreListedAndAMissingOneIsRefused)
{
    ScratchRelease made;
    Process list = startPlayer(made.player, display.name(), {"--list-monitors"});
    EXPECT_EQ(list.waitForExit(60s), 0);
    EXPECT_TRUE(std::regex_match(list.standardOutput(), std::regex("0: [^\n]* 640x480 [0-9]+ Hz \\(primary\\)\n")))
        << list.standardOutput();
    Process missing = startPlayer(made.player, display.name(), {"--monitor", "3"});
    EXPECT_EQ(missing.waitForExit(60s), 1);
    EXPECT_EQ(missing.standardError(),
              "scratch: --monitor 3: the monitors are numbered 0 to 0 (see --list-monitors)\n");
}

TEST(Player, OptionsAreCheckedBeforeAnythingOpens)
{
    ScratchRelease made;
    const ProgramRun help = runHeadless({made.player, "--help"}, "/", 30s);
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--windowed", "--size WxH", "--monitor N", "--list-monitors", "--no-vsync", "--loop",
                               "--av-offset MS", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const ProgramRun version = runHeadless({made.player, "--version"}, "/", 30s);
    EXPECT_EQ(version.out, "scratch (Kelvane " KELVANE_VERSION ")\n");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--size", "320"}, {"--size", "0x10"}, {"--av-offset", "soon"}, {"--monitor", "-1"}, {"--fast"}}) {
        const ProgramRun bad
            = runHeadless({made.player, arguments[0], arguments.size() > 1 ? arguments[1] : ""}, "/", 30s);
        EXPECT_EQ(bad.status, 2) << arguments[0];
        EXPECT_EQ(linesOf(bad.err).size(), 1u) << bad.err;
    }
}

TEST_F(OnOwnDisplay, ADemoWithoutMusicEndsAtItsLength)
{
    ScratchProject project;
    keyEveryTrack(project);
    // 32 rows at 8 rows a second: 4 s.
    writeFile(project.file("kelvane.toml"),
              "length_rows = 32\n"
                  + std::regex_replace(ScratchProject::PROJECT_FILE_TEXT, std::regex("music = .*\n"), ""));
    TempDir out;
    const ProgramRun made = release(project.path(), {"--name", "silent", "--out", out.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(readFile(out.file("silent/README.txt")).find("Length:     0:04"), std::string::npos);
    Process player = startPlayer(out.file("silent/silent"), display.name(), {"--windowed", "--size", "64x64"});
    const auto window = waitForWindow("silent", 60s);
    ASSERT_TRUE(window) << player.standardError();
    ASSERT_TRUE(waitForWindowCentre(*window, GREEN, 60s)) << player.standardError();
    EXPECT_EQ(player.waitForExit(60s), 0);

    // The capture ends there too.
    const ProgramRun captured
        = runHeadless({CAPTURE_BINARY, "--size", "16x16", "--fps", "8", "--no-audio", "--png", out.file("frames")},
                      project.path(), 120s);
    ASSERT_EQ(captured.status, 0) << captured.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(out.file("frames")), fs::directory_iterator()), 32);
}
