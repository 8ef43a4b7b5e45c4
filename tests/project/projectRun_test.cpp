// The runner in a project folder on the test display: the project's scenes,
// tracks and editor requests, a broken project file at start-up, and the
// project file edited while the demo runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "process.h"
#include "programs.h"
#include "scratchProject.h"
#include "scriptedEditor.h"
#include "sync_protocol.h"
#include "tmuxEditor.h"
#include "xDisplay.h"

using namespace std::chrono_literals;

namespace {
// The folder becomes the runner's working directory, which is where it looks for kelvane.toml.
// SDL's dummy audio driver lets it play its music on a machine without a sound card.
Process::Options inFolder(const std::string& folder)
{
    // The runner ends GLFW before it exits, which unloads the OpenGL driver; in a
    // sanitizer build the driver's leftovers would then read as leaks of ours.
    return {folder, {{"SDL_AUDIODRIVER", "dummy"}, {"ASAN_OPTIONS", "detect_leaks=0"}}};
}

// Builds the bytes a demo sends when it asks the editor for these tracks, one request after
// another in the order given. A track's place in that order, from 0, is also the number the tests
// use for it in setKeyCommand.
Bytes requests(const std::vector<std::string>& names)
{
    Bytes bytes;
    for (const std::string& name : names)
        bytes = bytes + getTrackRequest(name);
    return bytes;
}

// Each colour is a track value times 255, through the half-float HDR target.
constexpr uint32_t RED_06 = 0x990000, GREEN_08 = 0x00CC00, BLUE_04 = 0x000066;
}

TEST(ProjectRun, ScenesAndColoursFollowTheProjectsTracksAndItsEditsWhileRunning)
{
    // Each wait is generous: under a sanitizer on a loaded machine a software-
    // rendered frame, or a rebuild of every program, can take seconds.
    ScratchProject project;
    // The editor is there before the runner starts, on the port the runner uses when told nothing
    // else, so the first attempt to connect finds it.
    ScriptedEditor editor(ScriptedEditor::Answer::Hello, SYNC_DEFAULT_PORT);
    Process runner({KELVANE_BINARY}, inFolder(project.path()));
    ASSERT_TRUE(waitForWindow("Kelvane", 20s)) << runner.standardError();
    ASSERT_TRUE(editor.greeted());
    const Bytes asked = requests(ScratchProject::TRACKS);
    EXPECT_EQ(hex(editor.receive(asked.size(), 20s)), hex(asked)) << "exactly the project's tracks, in its order";
    EXPECT_TRUE(editor.receiveAll(300ms).empty()) << "and nothing more";

    EXPECT_TRUE(waitForCentre(0x000000, 20s)) << "no keys: scene 0 at level 0";
    // The numbers are track, row, value and interpolation; track 1 is red:level. 0.6 × 255 is 153,
    // or 0x99, which is the red of RED_06.
    editor.send(setKeyCommand(1, 0, 0.6f, 0));
    EXPECT_TRUE(waitForCentre(RED_06, 20s)) << "red:level drives scene 0's uniform \"level\"";
    // Both keys go in one send: track 0, pick, moves the picture to scene 1 and track 2,
    // green:level, lights it.
    editor.send(setKeyCommand(0, 0, 1.0f, 0) + setKeyCommand(2, 0, 0.8f, 0));
    EXPECT_TRUE(waitForCentre(GREEN_08, 20s)) << "pick = 1 shows scene 1, painted by green:level";

    writeFile(project.file("kelvane.toml"), "colour = \"blue\"\n" + ScratchProject::PROJECT_FILE_TEXT);
    ASSERT_TRUE(runner.waitForOutput("[project] kelvane.toml:1:1: unknown key \"colour\" at the top level", 20s))
        << runner.standardOutput();
    EXPECT_NE(runner.standardOutput().find("the demo goes on unchanged\n"), std::string::npos);
    EXPECT_EQ(grabScreen().centre(), GREEN_08) << "a broken edit leaves the picture alone";

    project.addBlueScene();
    const Bytes blue = getTrackRequest("blue:level");
    EXPECT_EQ(hex(editor.receive(blue.size(), 20s)), hex(blue)) << "the new scene's track is asked of the editor";
    // The added track takes the next number, 3, and the first three keep theirs. The second
    // command replaces pick's earlier key at row 0.
    editor.send(setKeyCommand(3, 0, 0.4f, 0) + setKeyCommand(0, 0, 2.0f, 0));
    EXPECT_TRUE(waitForCentre(BLUE_04, 20s)) << "pick = 2 shows the added scene";

    xdotool("key Escape");
    const std::optional<int> status = runner.waitForExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << runner.standardError();
}

namespace {
// A scene that names itself and lists no tracks: its tracks are its shader's
// float uniforms, uTime aside, and "hue" starts at its initializer.
const std::string NAMED_SCENE_PROJECT = "bpm = 120\nrows_per_beat = 8\n[[scene]]\nname = \"rings\"\n"
                                        "shader = \"rings.frag\"\n";
// Writes the scene's shader, with red from speed, green from hue and blue from an expression of
// the caller's. Extra uniforms go in above hue, so one added later stands among the older ones in
// the text. uTime is multiplied by 0.0: the shader refers to it, but the colour does not change
// with time.
std::string ringsShader(const std::string& more = "", const std::string& blue = "width")
{
    return "#version 410 core\nuniform float speed;\nuniform float uTime;\n" + more
        + "uniform float hue = 0.4;\nuniform float width;\nout vec4 colour;\n"
          "void main() { colour = vec4(speed, hue, "
        + blue + " + uTime * 0.0, 1.0); }\n";
}
}

TEST(ProjectRun, ANamedSceneTakesItsTracksAndTheirStartingValuesFromItsShader)
{
    TempDir project;
    writeFile(project.file("kelvane.toml"), NAMED_SCENE_PROJECT);
    writeFile(project.file("rings.frag"), ringsShader());
    ScriptedEditor editor(ScriptedEditor::Answer::Hello, SYNC_DEFAULT_PORT);
    Process runner({KELVANE_BINARY}, inFolder(project.path()));
    ASSERT_TRUE(waitForWindow("Kelvane", 20s)) << runner.standardError();
    ASSERT_TRUE(editor.greeted());
    // "scene" comes first, then each uniform as scene name, colon and uniform name. uTime is
    // declared second in the shader and must not be asked for.
    const Bytes asked = requests({"scene", "rings:speed", "rings:hue", "rings:width"});
    EXPECT_EQ(hex(editor.receive(asked.size(), 20s)), hex(asked)) << "the shader's uniforms, in its order";
    EXPECT_TRUE(editor.receiveAll(300ms).empty()) << "and nothing more";

    // speed and width have no initializer and so start at 0; 0.4 × 255 is 102, or 0x66, in green
    // alone.
    EXPECT_TRUE(waitForCentre(0x006600, 20s)) << "no keys: hue at its initializer, 0.4";
    editor.send(setKeyCommand(1, 0, 0.6f, 0) + setKeyCommand(2, 0, 0.8f, 0));
    EXPECT_TRUE(waitForCentre(0x99CC00, 20s)) << "keys drive speed, and hue past its initializer";

    // Saved while running: the new uniform is a track at once, asked of the editor.
    ASSERT_TRUE(waitForLaterFileTime(project.file("rings.frag")));
    // twist is declared between uTime and hue, yet it becomes track 4, behind the tracks already
    // there, so the numbers the editor holds stay good. Blue is then width + twist = 0 + 0.4, or
    // 0x66.
    writeFile(project.file("rings.frag"), ringsShader("uniform float twist;\n", "width + twist"));
    const Bytes twist = getTrackRequest("rings:twist");
    EXPECT_EQ(hex(editor.receive(twist.size(), 20s)), hex(twist));
    editor.send(setKeyCommand(4, 0, 0.4f, 0));
    EXPECT_TRUE(waitForCentre(0x99CC66, 20s)) << "the new track drives the new uniform";

    xdotool("key Escape");
    const std::optional<int> status = runner.waitForExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << runner.standardError();
}

TEST(ProjectRun, AUniformAddedWhileRunningIsANewColumnOfTheEditor)
{
    TempDir project;
    writeFile(project.file("kelvane.toml"), NAMED_SCENE_PROJECT);
    writeFile(project.file("rings.frag"), ringsShader());
    TmuxEditor editor(project.path(), "--port " + std::to_string(SYNC_DEFAULT_PORT), 120, 30);
    ASSERT_TRUE(editor.waitForScreen("width")) << "the project's tracks before the demo connects: " << editor.screen();
    Process runner({KELVANE_BINARY}, inFolder(project.path()));
    ASSERT_TRUE(editor.waitForScreen("demo connected", 20s)) << editor.screen();

    // Waits until a save would carry a later file time than the file has now, so that the new text
    // can be told from the old by its time.
    ASSERT_TRUE(waitForLaterFileTime(project.file("rings.frag")));
    writeFile(project.file("rings.frag"), ringsShader("uniform float twist;\n", "width + twist"));
    EXPECT_TRUE(editor.waitForScreen("twist", 20s)) << editor.screen();
    // Cuts the screen down to the line of column names, from "row" on, so that a name shown
    // elsewhere does not count. twist stands above hue in the shader but must come last here.
    const std::string header = editor.screen().substr(editor.screen().find("row"));
    const std::string names = header.substr(0, header.find('\n'));
    EXPECT_LT(names.find("width"), names.find("twist")) << "a fourth column, after the others: " << names;

    xdotool("key Escape");
    EXPECT_TRUE(runner.waitForExit(20s)) << runner.standardError();
}

namespace {
struct RowReport {
    int32_t row;
    std::chrono::steady_clock::time_point arrived;
};

// The rows the demo reports over about `span`, each as it arrives.
std::vector<RowReport> rowReports(ScriptedEditor& editor, std::chrono::milliseconds span)
{
    std::vector<RowReport> reports;
    // The end is looked at only between reports, and one receive may wait up to a second, so the
    // span can run over. That does no harm to a rate, which is worked out from the arrival times.
    for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
        // A report is five bytes: the command, then the row as 32 bits, highest byte first, so 00
        // 00 01 10 is row 272. Reading in fives stays in step only while every message in the
        // stream has that length; other commands and short reads are dropped.
        const Bytes report = editor.receive(5, 1s);
        if (report.size() == 5 && report[0] == SYNC_CMD_SET_ROW)
            reports.push_back({int32_t(uint32_t(report[1]) << 24 | uint32_t(report[2]) << 16 | uint32_t(report[3]) << 8
                                       | uint32_t(report[4])),
                               std::chrono::steady_clock::now()});
    }
    return reports;
}

// Goes by the first and last report alone: rows 10 and 22 arriving 1.5 seconds apart give 8. The
// test asserts at least three reports beforehand, since an empty list has no front or back and a
// single report gives no time span.
double rowsPerSecond(const std::vector<RowReport>& reports)
{
    const double seconds = std::chrono::duration<double>(reports.back().arrived - reports.front().arrived).count();
    return (reports.back().row - reports.front().row) / seconds;
}
}

// 120 BPM at 4 rows a beat is 8 rows a second; at 8 rows a beat, 16. The
// new clock goes on from the row the old one stood at, and music that cannot
// be read leaves the clock as it was.
TEST(ProjectRun, TheTempoAndTheMusicChangeWhileTheDemoPlays)
{
    ScratchProject project;
    ScriptedEditor editor(ScriptedEditor::Answer::Hello, SYNC_DEFAULT_PORT);
    Process runner({KELVANE_BINARY}, inFolder(project.path()));
    ASSERT_TRUE(waitForWindow("Kelvane", 20s)) << runner.standardError();
    ASSERT_TRUE(editor.greeted());
    const Bytes asked = requests(ScratchProject::TRACKS);
    ASSERT_EQ(hex(editor.receive(asked.size(), 20s)), hex(asked));

    editor.send(pauseCommand(0));
    ASSERT_EQ(editor.receive(5, 20s).size(), 5u) << "the music plays";
    const std::vector<RowReport> before = rowReports(editor, 1500ms);
    ASSERT_GE(before.size(), 3u);

    std::string text = ScratchProject::PROJECT_FILE_TEXT;
    text.replace(text.find("rows_per_beat = 4"), 17, "rows_per_beat = 8");
    ASSERT_TRUE(waitForLaterFileTime(project.file("kelvane.toml")));
    writeFile(project.file("kelvane.toml"), text);
    ASSERT_TRUE(runner.waitForOutput("[project] kelvane.toml applied", 20s)) << runner.standardOutput();
    // Throws away the reports that piled up while the file was being applied; they belong partly
    // to the old clock and would arrive all at once, spoiling the rate.
    editor.receiveAll(0ms);
    const std::vector<RowReport> after = rowReports(editor, 1500ms);
    ASSERT_GE(after.size(), 3u);
    EXPECT_GE(after.front().row, before.back().row) << "the new clock starts where the old one stood";
    EXPECT_LT(after.front().row, before.back().row + 16) << "and does not leap ahead";
    // Both spans are measured alike, so a busy machine slows them alike.
    const double ratio = rowsPerSecond(after) / rowsPerSecond(before);
    // The true ratio is 16 / 8 = 2; the bounds allow a factor of about 1.4 either way, enough for
    // uneven arrival but not for an unchanged clock, which would give 1.
    EXPECT_GT(ratio, 1.4) << rowsPerSecond(before) << " then " << rowsPerSecond(after) << " rows a second";
    EXPECT_LT(ratio, 2.8) << rowsPerSecond(before) << " then " << rowsPerSecond(after) << " rows a second";

    text.replace(text.find("music/tones.wav"), 15, "music/gone.ogg");
    ASSERT_TRUE(waitForLaterFileTime(project.file("kelvane.toml")));
    writeFile(project.file("kelvane.toml"), text);
    EXPECT_TRUE(runner.waitForOutput(
        "[project] kelvane.toml: cannot read the music music/gone.ogg; the old music and its tempo play on\n", 20s))
        << runner.standardOutput();
    editor.receiveAll(0ms);
    const std::vector<RowReport> kept = rowReports(editor, 1000ms);
    ASSERT_GE(kept.size(), 2u) << "the old music plays on";
    EXPECT_GT(kept.back().row, kept.front().row);

    xdotool("key Escape");
    const std::optional<int> status = runner.waitForExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << runner.standardError();
}

TEST(ProjectRun, ABrokenProjectFileEndsTheStartWithItsLineAndStatusOne)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Each message gives line and column: 4:1 is the unknown key itself, 1:7 the value after "bpm
    // = ", and 3:9 the line break where the second bracket should stand. a.frag is never written,
    // so it is the project file that is refused, before a shader is looked for.
    const Case cases[] = {
        {"bpm = 120\nrows_per_beat = 8\n[[scene]]\nshadr = \"a.frag\"\n",
         "kelvane.toml:4:1: unknown key \"shadr\" in [[scene]] (known: shader, tracks, name)\n"},
        {"bpm = -1\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:1:7: bpm must be from 1 to 1000\n"},
        {"bpm = 120\nrows_per_beat = 8\n[[scene]\n",
         "kelvane.toml:3:9: Error while parsing table header: expected ']', saw '\\n'\n"},
    };
    for (const Case& c : cases) {
        TempDir folder;
        writeFile(folder.file("kelvane.toml"), c.text);
        Process runner({KELVANE_BINARY}, inFolder(folder.path()));
        const std::optional<int> status = runner.waitForExit(20s);
        ASSERT_TRUE(status) << c.text;
        EXPECT_EQ(*status, 1) << c.text;
        EXPECT_EQ(runner.standardError(), c.message);
        EXPECT_EQ(runner.standardOutput(), "") << "nothing started";
    }
}

TEST(ProjectRun, WhatKelvaneNewMakesRunsAsItIsOnItsSilentClockAndItsShadersBuild)
{
    TempDir place;
    Process made({KELVANE_NEW_BINARY, "fresh"}, {place.path(), {}});
    // waitForExit gives an optional, and an empty one is not equal to 0, so running out of time
    // fails here too.
    ASSERT_EQ(made.waitForExit(10s), 0) << made.standardError();
    ScriptedEditor editor(ScriptedEditor::Answer::Hello, SYNC_DEFAULT_PORT);
    Process runner({KELVANE_BINARY}, inFolder(place.file("fresh")));
    const std::optional<WindowInfo> window = waitForWindow("Kelvane", 20s);
    ASSERT_TRUE(window) << runner.standardError();
    ASSERT_TRUE(editor.greeted());
    const Bytes asked = requests({"scene", "flash", "rings:speed", "rings:hue", "bars:height"});
    EXPECT_EQ(hex(editor.receive(asked.size(), 20s)), hex(asked));
    // The rings light most of the screen once the programs are built on the software renderer.
    const Screenshot shot = waitForScreen(&Screenshot::mostlyLit, 20s);
    EXPECT_GT(shot.nonBlackCount(), shot.pixels.size() / 2) << "the picture stays mostly black";

    // It has no music yet: P starts the silent clock, and the rows it reports rise.
    xdotool("windowfocus --sync " + std::to_string(window->id));
    xdotool("key p");
    const Bytes first = editor.receive(5, 20s);
    ASSERT_EQ(first.size(), 5u) << "P starts the clock";
    const Bytes later = editor.receiveAll(1500ms);
    ASSERT_GE(later.size(), 5u);
    // at is the offset of a report's command byte; the row is in the four bytes after it, highest
    // first.
    auto rowOf = [](const Bytes& report, size_t at) {
        return int32_t(uint32_t(report[at + 1]) << 24 | uint32_t(report[at + 2]) << 16 | uint32_t(report[at + 3]) << 8
                       | uint32_t(report[at + 4]));
    };
    EXPECT_EQ(first[0], SYNC_CMD_SET_ROW);
    EXPECT_GT(rowOf(later, later.size() - 5), rowOf(first, 0)) << "the rows run on";

    xdotool("key Escape");
    const std::optional<int> status = runner.waitForExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << runner.standardError();
    const std::string said = runner.standardOutput();
    EXPECT_NE(said.find("[audio] no music: the clock runs silently\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("In file"), std::string::npos) << said;
    EXPECT_EQ(said.find("rror"), std::string::npos) << said;
}

// A saved project file or shader replaced by a pipe is refused with its line
// at the next look, and the frames go on: Esc still ends the demo.
TEST(ProjectRun, AProjectFileOrShaderTurnedIntoAPipeWhileRunningIsRefusedAndNeverStopsTheFrames)
{
    ScratchProject project;
    Process runner({KELVANE_BINARY}, inFolder(project.path()));
    const std::optional<WindowInfo> window = waitForWindow("Kelvane", 20s);
    ASSERT_TRUE(window) << runner.standardError();
    // The first shader messages show that the files have been read once, so the swap below happens
    // to a running demo and not during its start.
    ASSERT_TRUE(runner.waitForOutput("[shader] Shader", 20s)) << runner.standardOutput();

    for (const char* file : {"kelvane.toml", "shaders/red.frag"}) {
        ASSERT_TRUE(waitForLaterFileTime(project.file(file)));
        // mkfifo fails on a name that exists, so the file goes first. Nothing ever writes to the
        // pipe: a plain open for reading would wait on it for good, and the frames and Esc with
        // it.
        std::filesystem::remove(project.file(file));
        ASSERT_EQ(mkfifo(project.file(file).c_str(), 0600), 0);
    }
    EXPECT_TRUE(runner.waitForOutput(
        "[project] kelvane.toml: cannot be read: not a regular file; the demo goes on unchanged\n", 20s))
        << runner.standardOutput();
    EXPECT_TRUE(runner.waitForOutput("Unable to open file shaders/red.frag: not a regular file\n", 20s))
        << runner.standardOutput();

    xdotool("windowfocus --sync " + std::to_string(window->id));
    xdotool("key Escape");
    const std::optional<int> status = runner.waitForExit(20s);
    ASSERT_TRUE(status) << "the runner waits on a pipe";
    EXPECT_EQ(*status, 0) << runner.standardError();
}
