// The project file as a person writes it: what a good one gives, and the one
// line each kind of mistake is reported with.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"
#include "programs.h"
#include "project.h"
#include "results.h"

namespace fs = std::filesystem;

namespace {
// The smallest project that runs; each broken case changes one thing.
const std::string MINIMAL = R"(bpm = 120
rows_per_beat = 8

[[scene]]
shader = "a.frag"
)";

// For texts that must parse. The path is handed to the parser as text beside the content, so a
// test can claim a folder that it never creates.
Project parsed(const std::string& text, const std::string& path = "kelvane.toml")
{
    const Result<Project> project = parseProject(text, path);
    // ASSERT_TRUE would not compile here, since it returns nothing from a function that must
    // return a Project. The failure is recorded instead, and value_or then hands back a default
    // Project in place of a missing value.
    EXPECT_TRUE(succeeded(project));
    return project.value_or(Project{});
}
}

TEST(ProjectFile, ResolvesPathsAgainstItsFolderAndFillsTheDefaults)
{
    const Project project = parsed(R"(music = "music/song.ogg"
bpm = 140.5
rows_per_beat = 4
scene_track = "shot"
track_files = "demo"

[[uniform]]
name = "uFade"
track = "fade"

[[scene]]
shader = "shaders/tunnel.frag"
tracks = ["tunnel:speed", "cam:z", "fade"]

[[scene]]
shader = "/abs/bars.frag"
tracks = ["cam:z", ""]

[post]
shader = "../shared/post.frag"
)",
                                   "/demos/first/kelvane.toml");
    // Relative paths are joined to the folder part of the path given to the parser, here
    // /demos/first, and not to the working folder of the test.
    EXPECT_EQ(project.music, "/demos/first/music/song.ogg");
    // 140.5 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(project.beatsPerMinute, 140.5);
    EXPECT_EQ(project.rowsPerBeat, 4);
    EXPECT_EQ(project.rowRate(), 9) << "4 * 140.5 / 60 = 9.37, truncated";
    EXPECT_EQ(project.sceneTrack, "shot");
    EXPECT_EQ(project.trackFileBase, "demo");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(project.sharedUniforms, (std::vector<SharedUniform>{{"uFade", "fade"}}));
    // An absolute shader path stays as written. Each track list keeps its order, its repeats from
    // other scenes and even its empty entry.
    EXPECT_EQ(project.scenes,
              (std::vector<SceneDefinition>{{"/demos/first/shaders/tunnel.frag", {"tunnel:speed", "cam:z", "fade"}},
                                            {"/abs/bars.frag", {"cam:z", ""}}}));
    // The ".." is folded away: /demos/first/../shared would be the same place but would fail this
    // comparison.
    EXPECT_EQ(project.postShader, "/demos/shared/post.frag");
    // Scene 0 adds "tunnel:speed" and "cam:z", but not "fade", which the shared uniform already
    // gave. Scene 1 repeats "cam:z" and adds only the empty name. The comparison is on order as
    // well as content.
    EXPECT_EQ(project.trackNames(), (std::vector<std::string>{"shot", "fade", "tunnel:speed", "cam:z", ""}))
        << "the scene track, the shared uniforms' tracks, then each scene's; each once";

    const Project least = parsed(MINIMAL);
    EXPECT_EQ(least.music, "") << "no music: a silent clock";
    EXPECT_EQ(least.sceneTrack, "scene");
    EXPECT_EQ(least.trackFileBase, "sync");
    EXPECT_EQ(least.postShader, "") << "no post shader: the picture as it is";
    EXPECT_EQ(least.lengthRows, 0) << "no length: as long as the music";
    // The key goes in front because MINIMAL ends inside its [[scene]] table, and a key appended
    // there would belong to the scene.
    EXPECT_EQ(parsed("length_rows = 96\n" + MINIMAL).lengthRows, 96);
    EXPECT_EQ(least.scenes.front().fragmentShader, "a.frag") << "a file named relative leaves paths relative";
}

// Places are line:column, both counted from 1. A bad value is reported where the value starts (in
// "rows_per_beat = 7.5" that is column 17), an unknown key at the key, a key missing from a table
// at the table's header, and one missing at the top level at 1:1.
TEST(ProjectFile, EachMistakeIsOneLineWithItsPlace)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"bpm = 120\nrows_per_beat = \n",
         "kelvane.toml:2:17: Error while parsing key-value pair: expected value, saw '\\n'"},
        {"bmp = 120\n" + MINIMAL,
         "kelvane.toml:1:1: unknown key \"bmp\" at the top level (known: music, bpm, rows_per_beat, length_rows, "
         "scene_track, track_files, uniform, scene, post)"},
        {"length_rows = 0\n" + MINIMAL, "kelvane.toml:1:15: length_rows must be from 1 to 1073741824"},
        {"length_rows = 12.5\n" + MINIMAL, "kelvane.toml:1:15: length_rows must be a whole number, not a number"},
        {"bpm = \"fast\"\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:1:7: bpm must be a number, not a string"},
        {"bpm = -120\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:1:7: bpm must be from 1 to 1000"},
        {"bpm = nan\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:1:7: bpm must be from 1 to 1000"},
        {"rows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:1:1: missing key \"bpm\" (the music's beats per minute)"},
        {"bpm = 120\nrows_per_beat = 7.5\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:2:17: rows_per_beat must be a whole number, not 7.5"},
        {"bpm = 120\nrows_per_beat = 0\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:2:17: rows_per_beat must be from 1 to 256"},
        {"bpm = 6\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\n",
         "kelvane.toml:2:17: rows_per_beat * bpm / 60 makes less than one row a second"},
        {"bpm = 120\nrows_per_beat = 8\n", "kelvane.toml:1:1: no [[scene]]: a demo needs at least one"},
        {"bpm = 120\nrows_per_beat = 8\n[[scene]]\ntracks = [\"a\"]\n",
         "kelvane.toml:3:1: a [[scene]] needs a shader (its fragment shader file)"},
        {"bpm = 120\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\ntrack = [\"a\"]\n",
         "kelvane.toml:5:1: unknown key \"track\" in [[scene]] (known: shader, tracks, name)"},
        {"bpm = 120\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\nname = \"cam:x\"\n",
         "kelvane.toml:5:8: name must be a name without ':' (the scene's tracks are <name>:<uniform>)"},
        {"bpm = 120\nrows_per_beat = 8\n[[scene]]\nshader = \"a.frag\"\ntracks = [\"a\", 2]\n",
         "kelvane.toml:5:16: tracks must hold strings only, not a whole number"},
        {"bpm = 120\nrows_per_beat = 8\n[[scene]]\nshader = 3\n",
         "kelvane.toml:4:10: shader must be a string, not a whole number"},
        {"bpm = 120\nrows_per_beat = 8\n[[scene]]\nshader = \"\"\n", "kelvane.toml:4:10: shader names no file"},
        {"bpm = 120\nrows_per_beat = 8\nscene = \"a.frag\"\n",
         "kelvane.toml:3:9: scene must be written as [[scene]] tables"},
        {MINIMAL + "[post]\n",
         "kelvane.toml:6:1: [post] needs a shader (leave [post] out to show the picture unchanged)"},
        {"track_files = \"../elsewhere\"\n" + MINIMAL,
         "kelvane.toml:1:15: track_files must be a plain name: the track files live beside kelvane.toml"},
        {MINIMAL + "[[uniform]]\nname = \"uFade\"\n", "kelvane.toml:6:1: missing key \"track\""},
        {MINIMAL + "tracks = [\"cam:x\", \"cam\\u0000:x\"]\n",
         "kelvane.toml:6:20: tracks holds a NUL character (\\u0000), which no name or path may hold"},
        {"scene_track = \"pick\\u0000ed\"\n" + MINIMAL,
         "kelvane.toml:1:15: scene_track holds a NUL character (\\u0000), which no name or path may hold"},
        {MINIMAL + "[[uniform]]\nname = \"uFade\"\ntrack = \"\\u0000\"\n",
         "kelvane.toml:8:9: track holds a NUL character (\\u0000), which no name or path may hold"},
        {"bpm = 120\nbpm = 130\n",
         "kelvane.toml:2:7: Error while parsing key-value pair: cannot redefine existing integer 'bpm'"},
        // What the file holds is quoted on the one line, its control characters escaped.
        {"bpm = 120\nrows_per_beat = t\nx = 1\n",
         "kelvane.toml:2:18: Error while parsing boolean: expected 'true', saw 't\\n'"},
        {"bpm = 120\n\"a\\u0007b\" = 1\n",
         "kelvane.toml:2:1: unknown key \"a\\x07b\" at the top level (known: music, bpm, rows_per_beat, length_rows, "
         "scene_track, track_files, uniform, scene, post)"},
    };
    // The whole message must match, so a changed wording or a new known key means changing the
    // table too. EXPECT_EQ lets the remaining cases run after a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(failureTextOf(parseProject(c.text, "kelvane.toml")), c.message) << c.text;
}

TEST(ProjectFile, AFolderWithoutOneIsTheShippedDemoAndAnUnreadableOneIsSaid)
{
    TempDir folder;
    // An empty string means that the folder has no project file; the folder must still be empty
    // for this and the load below.
    EXPECT_EQ(projectFileIn(folder.path()), "");
    const Result<Project> shipped = loadFolderProject(folder.path(), "/res/");
    // The next line dereferences the result, so the test has to stop here on a failure.
    ASSERT_TRUE(succeeded(shipped));
    EXPECT_EQ(*shipped, builtInProject("/res/"));

    // A directory under the file's name exists but cannot be read as a file, even by root, whom
    // permission bits would not stop.
    fs::create_directory(folder.file("kelvane.toml"));
    // The name alone counts as found, so the load reports an error and does not fall back to the
    // built-in demo.
    EXPECT_EQ(projectFileIn(folder.path()), folder.file("kelvane.toml"));
    EXPECT_EQ(failureTextOf(loadFolderProject(folder.path(), "/res/")),
              folder.file("kelvane.toml") + ": cannot be read: Is a directory");
}

// Ties the demo's kelvane.toml to builtInProject: a change to one needs the same change in the
// other. Paths are compared too, so those resolved against DEMO_DIR must come out the same as
// those built from the resource root.
TEST(ProjectFile, TheShippedDemosFileIsTheBuiltInDemo)
{
    const Result<Project> project = loadProject(DEMO_DIR "/kelvane.toml");
    ASSERT_TRUE(succeeded(project));
    EXPECT_EQ(*project, builtInProject(KELVANE_SOURCE_RES_ROOT));
}
