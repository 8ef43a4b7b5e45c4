/*
 * Builds real shader programs from files in a temporary folder, with a GL window open, and judges
 * them by the pixel they draw, the source the driver holds and the text they report. The
 * ShaderProgram constructor makes the first build, so a test writes its files before it and opens
 * a ReportCapture before it when the build's own output matters. After that a test saves, breaks
 * or removes a file and calls reload(), which returns true when a new program has taken over.
 * After a failed reload the earlier program must still draw. The bound program is shared GL state,
 * which currentProgram(), compiledSource() and drawnPixel() depend on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "process.h"
#include "shaderProgram.h"
#include "shaderTestKit.h"

using namespace std::chrono_literals;

namespace {
// Fragment stage whose colour comes from an included file, so that saving
// either file must rebuild it.
const char* MAIN_FRAGMENT = R"(#version 410 core
out vec4 fragColor;
#include "colour.glsl"
void main() { fragColor = colour(); }
)";

// The text of an include that defines colour(). The argument is pasted in as the vec4's arguments,
// so "1.0, 0.0, 0.0, 1.0" gives a function that returns red. It must stay valid GLSL, or the stage
// that includes the file fails to compile.
std::string colourFile(const char* rgba)
{
    return std::string("vec4 colour() { return vec4(") + rgba + "); }\n";
}

// Compares exactly, without a tolerance, so it suits only channels that are fully off or fully on.
// Alpha is not looked at.
bool isColour(const Rgba& pixel, float r, float g, float b)
{
    return pixel.r == r && pixel.g == g && pixel.b == b;
}

// Matches a whole line, not a part of one, so text before or after the expected message makes it
// fail.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives each test its own window, folder and pass-through vertex file, so that no saved file or
// built program carries over from one test to the next.
class ShaderProgramTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use the window
    // and the folder without checking them again. The quad is made only after the window is known
    // to work.
    void SetUp() override
    {
        ASSERT_TRUE(window.ok());
        ASSERT_FALSE(dir.path().empty());
        quad.emplace();
        vertexPath = write("vert.glsl", PASS_THROUGH_VERTEX);
    }

    // Replaces the file if it exists and returns its full path. Parent folders are created first,
    // so a name such as "shader/lib.glsl" works in the empty folder.
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = dir.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeFile(path, text);
        return path;
    }

    // A save the program can tell from the one its build read.
    std::string saveLater(const std::string& name, const std::string& text)
    {
        // The wait must come before the write: it compares against the file as it stands now,
        // which therefore has to exist already.
        EXPECT_TRUE(waitForLaterFileTime(dir.file(name)));
        return write(name, text);
    }

    // Leaves the program bound. Binding on each call matters after a reload, since the program
    // bound earlier may have been replaced.
    Rgba drawWith(const ShaderProgram& program)
    {
        program.bind();
        return drawnPixel(*quad);
    }

    // Members are destroyed in reverse order, so the quad goes while the window still exists. A
    // ShaderProgram local to a test body goes before all of them.
    GlWindow window;
    TempDir dir;
    std::optional<Quad> quad;
    std::string vertexPath;
};

// main.glsl: A, an include of lib.glsl, B; lib.glsl: X, Y.
TEST_F(ShaderProgramTest, IncludedFileIsAssembledBetweenMarkerLinesWithAnEmptyLineForTheInclude)
{
    std::string lib
        = write("shader/lib.glsl", "out vec4 fragColor;\nvec4 colour() { return vec4(0.0, 1.0, 0.0, 1.0); }\n");
    std::string main = write("shader/main.glsl",
                             "#version 410 core\n#include \"lib.glsl\"\nvoid main() { fragColor = colour(); }\n");
    ShaderProgram program(vertexPath, main, "");
    program.bind();
    ASSERT_NE(currentProgram(), 0u);

    std::string expected = "// File: " + main
        + "\n"
          "#version 410 core\n"
          "// File: "
        + lib
        + "\n"
          "out vec4 fragColor;\n"
          "vec4 colour() { return vec4(0.0, 1.0, 0.0, 1.0); }\n"
          "// File: "
        + lib
        + "\n"
          "\n"
          "void main() { fragColor = colour(); }\n"
          "// File: "
        + main + "\n";
    EXPECT_EQ(compiledSource(currentProgram(), GL_FRAGMENT_SHADER), expected);
    EXPECT_TRUE(isColour(drawnPixel(*quad), 0, 1, 0));
}

TEST_F(ShaderProgramTest, CompileErrorIsReportedAgainstTheFileAndLineItWasWrittenIn)
{
    struct Case {
        const char* libSecondLine;
        const char* mainThirdLine;
        const char* file;
        const char* mappedLine;
    };
    const Case cases[] = {
        {"vec4 colour() { return 1; }", "void main() { fragColor = colour(); }", "shader/lib.glsl", "0:2("},
        {"vec4 colour() { return vec4(1.0); }", "void main() { fragColor = 1; }", "shader/main.glsl", "0:3("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write("shader/lib.glsl", std::string("out vec4 fragColor;\n") + c.libSecondLine + "\n");
        write("shader/main.glsl", std::string("#version 410 core\n#include \"lib.glsl\"\n") + c.mainThirdLine + "\n");
        ReportCapture output;
        ShaderProgram program(vertexPath, dir.file("shader/main.glsl"), "");
        std::vector<std::string> lines = output.lines();
        auto header = std::find(lines.begin(), lines.end(), "In file " + dir.file(c.file));
        ASSERT_NE(header, lines.end()) << output.text();
        // The header may not be the first line, because the line before it is read next and must
        // be empty.
        ASSERT_NE(header, lines.begin()) << output.text();
        EXPECT_EQ(*(header - 1), "");
        ASSERT_NE(header + 1, lines.end());
        EXPECT_TRUE((header + 1)->starts_with(c.mappedLine)) << output.text();
        EXPECT_NE((header + 1)->find("error"), std::string::npos) << output.text();
    }
}

// The mapped report of a real compile, reduced to its "In file" headers and
// the line part of each error or warning, in order.
std::vector<std::string> headersAndLines(const std::vector<std::string>& output)
{
    std::vector<std::string> summary;
    for (const std::string& line : output) {
        // Only the file name is kept, since the temporary folder differs from run to run. A line
        // such as "0:5(13): error: ..." becomes "0:5", and a warning becomes "0:5 warning". Lines
        // with any other start are dropped, so the driver's wording does not matter.
        if (line.starts_with("In file "))
            summary.push_back("In file " + line.substr(line.rfind('/') + 1));
        else if (line.starts_with("0:"))
            summary.push_back(line.substr(0, line.find('('))
                              + (line.find("warning") != std::string::npos ? " warning" : ""));
    }
    return summary;
}

TEST_F(ShaderProgramTest, MesaErrorsGetOneHeaderPerRunOfLinesFromTheSameFile)
{
    struct Case {
        const char* name;
        const char* mainLine2;  // before the include
        const char* libLine1;
        const char* libLine3;
        const char* mainLine5;  // after the include
        std::vector<std::string> expected;
    };
    const char* fine = "// fine";
    const Case cases[] = {
        {"error in the included file", fine, "int wrong = 1.5;", fine, fine, {"In file lib.glsl", "0:1"}},
        {"error after the include", fine, fine, fine, "int wrong = 1.5;", {"In file main.glsl", "0:5"}},
        {"several errors in one file",
         fine,
         "int wrong = 1.5;",
         "int worse = 2.5;",
         fine,
         {"In file lib.glsl", "0:1", "0:3"}},
        {"errors alternating between files",
         "int wrong = 1.5;",
         "int worse = 2.5;",
         fine,
         "int worst = 3.5;",
         {"In file main.glsl", "0:2", "In file lib.glsl", "0:1", "In file main.glsl", "0:5"}},
        {"a warning with a line number is mapped like an error",
         fine,
         "float warned() { float unset; return unset; }",
         fine,
         "int wrong = 1.5;",
         {"In file lib.glsl", "0:1 warning", "In file main.glsl", "0:5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("lib.glsl", std::string(c.libLine1) + "\nfloat between;\n" + c.libLine3 + "\n");
        std::string main
            = write("main.glsl",
                    std::string("#version 410 core\n") + c.mainLine2 + "\n#include \"lib.glsl\"\nout vec4 fragColor;\n"
                        + c.mainLine5 + "\nvoid main() { fragColor = vec4(1.0); }\n");
        ReportCapture output;
        ShaderProgram program(vertexPath, main, "");
        EXPECT_EQ(headersAndLines(output.lines()), c.expected) << output.text();
        // The report closes with an empty line, which keeps it apart from whatever is printed
        // next.
        EXPECT_TRUE(output.text().ends_with("\n\n")) << output.text();
    }
}

// The compiler meets the end of the text past the last line of the file that
// ends it: the error is that file's, at its last line.
TEST_F(ShaderProgramTest, ErrorAtTheEndOfTheSourceIsMappedToTheLastLineOfTheStageFile)
{
    write("lib.glsl", "out vec4 fragColor;\n");
    const std::string main
        = write("main.glsl", "#version 410 core\n#include \"lib.glsl\"\nvoid main() {\n    fragColor = vec4(1.0);\n");
    ReportCapture output;
    ShaderProgram program(vertexPath, main, "");
    EXPECT_FALSE(program.isBuilt());
    EXPECT_EQ(headersAndLines(output.lines()), (std::vector<std::string>{"In file main.glsl", "0:4"})) << output.text();
}

TEST_F(ShaderProgramTest, SavingAnIncludedFileRebuildsOnceAndTheNewProgramDraws)
{
    write("colour.glsl", colourFile("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram program(vertexPath, write("main.glsl", MAIN_FRAGMENT), "");
    EXPECT_TRUE(isColour(drawWith(program), 1, 0, 0));
    // Nothing has been saved since the build, so there is nothing to do.
    EXPECT_FALSE(program.reload());

    saveLater("colour.glsl", colourFile("0.0, 0.0, 1.0, 1.0"));
    EXPECT_TRUE(program.reload());
    // The rebuild must also take over the new file times. If it kept the old ones, this check
    // would see the same save again and rebuild at each call.
    EXPECT_FALSE(program.reload());
    EXPECT_TRUE(isColour(drawWith(program), 0, 0, 1));
}

TEST_F(ShaderProgramTest, TwoSavesATenthOfASecondApartBothRebuild)
{
    write("colour.glsl", colourFile("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram program(vertexPath, write("main.glsl", MAIN_FRAGMENT), "");

    // A fixed short sleep replaces saveLater() on purpose: a check that compared file times in
    // whole seconds could miss one of these saves.
    std::this_thread::sleep_for(100ms);
    write("colour.glsl", colourFile("0.0, 1.0, 0.0, 1.0"));
    EXPECT_TRUE(program.reload());
    EXPECT_TRUE(isColour(drawWith(program), 0, 1, 0));

    std::this_thread::sleep_for(100ms);
    write("colour.glsl", colourFile("0.0, 0.0, 1.0, 1.0"));
    EXPECT_TRUE(program.reload());
    EXPECT_TRUE(isColour(drawWith(program), 0, 0, 1));
}

TEST_F(ShaderProgramTest, BrokenSaveKeepsTheOldProgramUntilTheNextSave)
{
    write("colour.glsl", colourFile("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram program(vertexPath, write("main.glsl", MAIN_FRAGMENT), "");

    saveLater("colour.glsl", "vec4 colour() { return 1; }\n");
    {
        // Each capture has a block of its own, so the second one starts empty and shows only what
        // the second reload() prints.
        ReportCapture output;
        EXPECT_FALSE(program.reload());
        EXPECT_NE(output.text().find("[shader] Unable to compile shader "), std::string::npos);
    }
    EXPECT_TRUE(isColour(drawWith(program), 1, 0, 0));
    {
        ReportCapture output;
        EXPECT_FALSE(program.reload());
        EXPECT_EQ(output.text(), "");  // the broken source is not tried again
    }

    saveLater("colour.glsl", colourFile("0.0, 1.0, 0.0, 1.0"));
    EXPECT_TRUE(program.reload());
    EXPECT_TRUE(isColour(drawWith(program), 0, 1, 0));
}

// Each numbered build line comes with one that names the file, so a reload
// reads as the file's and the numbered line stays as it was: after a build,
// and before a failure, whose report still ends with its log.
TEST_F(ShaderProgramTest, BuildLinesComeWithTheFileTheyAreAbout)
{
    // A case is one outcome of the build, set by the text of colour.glsl alone. The number is not
    // known beforehand, so the expected lines are put together from these parts once it has been
    // read from the output.
    struct Case {
        const char* name;
        const char* colour;
        std::string numbered;  // the build line the file's name goes with, up to its number
        std::string named;
        const char* numberedEnds;
        int namedAt;  // where the naming line stands from the numbered one
    };
    // With number 7, a good build prints "[shader] Shader 7 loaded" and then "[shader] Shader 7: "
    // with the path. A failure prints the naming line first, so its offset is -1 and the log can
    // follow the numbered line directly.
    const Case cases[] = {
        {"built", "vec4 colour() { return vec4(1.0); }\n", "[shader] Shader ", "[shader] Shader ", " loaded", 1},
        {"compile error", "vec4 colour() { return 1; }\n", "[shader] Unable to compile shader ", "[shader] Shader ", "",
         -1},
        {"link error", "vec4 colour();\n", "[shader] Error linking program ", "[shader] Program ", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("colour.glsl", c.colour);
        const std::string main = write("main.glsl", MAIN_FRAGMENT);
        ReportCapture output;
        ShaderProgram program(vertexPath, main, "");
        const std::vector<std::string> lines = output.lines();
        // Takes the first line with the prefix. For a good build the numbered and the naming line
        // start alike, so this finds the right one only because the numbered line is printed
        // first.
        auto numbered = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.starts_with(c.numbered); });
        ASSERT_NE(numbered, lines.end()) << output.text();
        // stoul reads the digits and stops at the first other character, so "7 loaded" gives 7.
        // Without digits it throws and the test fails.
        const std::string id = std::to_string(std::stoul(numbered->substr(c.numbered.size())));
        EXPECT_EQ(*numbered, c.numbered + id + c.numberedEnds) << "the numbered line stays as it was";
        ASSERT_TRUE(numbered + c.namedAt >= lines.begin() && numbered + c.namedAt < lines.end()) << output.text();
        EXPECT_EQ(*(numbered + c.namedAt), c.named + id + ": " + main) << output.text();
    }
}

TEST_F(ShaderProgramTest, DeletedFileIsReportedAndFailsTheBuildAttempt)
{
    std::string colour = write("colour.glsl", colourFile("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram program(vertexPath, write("main.glsl", MAIN_FRAGMENT), "");
    std::filesystem::remove(colour);

    ReportCapture output;
    EXPECT_FALSE(program.reload());
    std::vector<std::string> lines = output.lines();
    // Two messages are expected from one reload: the change check cannot stat the file, which
    // counts as a change, and the rebuild that follows cannot open it.
    EXPECT_TRUE(contains(lines, "[shader] stat failed for " + colour)) << output.text();
    EXPECT_TRUE(contains(lines, "Unable to open file " + colour)) << output.text();
    EXPECT_TRUE(isColour(drawWith(program), 1, 0, 0));
}

TEST_F(ShaderProgramTest, FailedFirstBuildLeavesNoProgramUntilTheFileIsFixed)
{
    // A working program is bound first, so that the 0 seen after the second bind() comes from that
    // call. Without it, 0 could simply mean that nothing had been bound yet.
    ShaderProgram working(vertexPath,
                          write("white.glsl", "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"), "");
    working.bind();
    ASSERT_NE(currentProgram(), 0u);

    std::string colour = write("colour.glsl", "vec4 colour() { return 1; }\n");
    ShaderProgram program(vertexPath, write("main.glsl", MAIN_FRAGMENT), "");
    program.bind();
    EXPECT_EQ(currentProgram(), 0u);

    saveLater("colour.glsl", colourFile("0.0, 1.0, 0.0, 1.0"));
    EXPECT_TRUE(program.reload());
    EXPECT_TRUE(isColour(drawWith(program), 0, 1, 0));
}

// A build stops at the first failing stage, so the fragment file was never
// opened; the rebuild must still know it.
TEST_F(ShaderProgramTest, RebuildAfterAVertexFailureStillBuildsTheFragmentStage)
{
    // Assigning an int to gl_Position fails the vertex stage, while the fragment files are valid
    // from the start. Only vert.glsl is saved again later, so the green pixel proves that the
    // rebuild found the fragment stage by itself.
    write("vert.glsl", "#version 410 core\nvoid main() { gl_Position = 1; }\n");
    write("colour.glsl", colourFile("0.0, 1.0, 0.0, 1.0"));
    ShaderProgram program(vertexPath, write("main.glsl", MAIN_FRAGMENT), "");

    saveLater("vert.glsl", PASS_THROUGH_VERTEX);
    EXPECT_TRUE(program.reload());
    EXPECT_TRUE(isColour(drawWith(program), 0, 1, 0));
}

TEST_F(ShaderProgramTest, GeometryStageIsBuiltAndRebuiltFromItsOwnFile)
{
    const char* geometry = R"(#version 410 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
out vec4 tint;
void main() {
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        tint = vec4(TINT);
        EmitVertex();
    }
    EndPrimitive();
}
)";
    // Works on a copy, so the template can be filled in again. The search is case-sensitive and
    // skips the lower-case "tint" names, leaving vec4(TINT) as the only place to change.
    auto withTint = [&](const char* tint) {
        std::string text = geometry;
        return text.replace(text.find("TINT"), 4, tint);
    };
    std::string geometryPath = write("geom.glsl", withTint("undeclaredTint"));
    std::string fragment
        = write("frag.glsl", "#version 410 core\nin vec4 tint;\nout vec4 c;\nvoid main() { c = tint; }\n");
    // The first geometry text uses an undeclared name, so no program may come out of this build.
    // Had the geometry file been ignored, its error would not have stopped it.
    ShaderProgram program(vertexPath, fragment, geometryPath);
    program.bind();
    EXPECT_EQ(currentProgram(), 0u);

    saveLater("geom.glsl", withTint("0.0, 0.0, 1.0, 1.0"));
    EXPECT_TRUE(program.reload());
    EXPECT_TRUE(isColour(drawWith(program), 0, 0, 1));
}

TEST_F(ShaderProgramTest, LinkFailureIsReportedAndKeepsTheOldProgram)
{
    std::string colour = write("colour.glsl", colourFile("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram program(vertexPath, write("main.glsl", MAIN_FRAGMENT), "");

    saveLater("colour.glsl", "vec4 colour();\n");  // compiles, but nothing defines it
    ReportCapture output;
    EXPECT_FALSE(program.reload());
    std::vector<std::string> lines = output.lines();
    auto report = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[shader] Error linking program ");
    });
    ASSERT_NE(report, lines.end()) << output.text();
    ASSERT_NE(report + 1, lines.end());
    // The report has a fixed order: the error line, the code line, then the driver's log. The
    // log's wording depends on the driver, so the test asks only that its first line is not empty.
    EXPECT_EQ(*(report + 1), "Error code: 0") << output.text();
    ASSERT_NE(report + 2, lines.end()) << output.text();
    EXPECT_NE(*(report + 2), "") << "the driver's link log follows on lines of its own";
    EXPECT_TRUE(isColour(drawWith(program), 1, 0, 0));
}

TEST_F(ShaderProgramTest, UniformLocationsAndTheMissingNameMessage)
{
    ShaderProgram program(
        vertexPath,
        write("frag.glsl", "#version 410 core\nuniform vec4 uTint;\nout vec4 c;\nvoid main() { c = uTint; }\n"), "");
    // Opened after the build, so the build's own lines stay out of the exact comparisons below.
    ReportCapture output;
    // The location's value is up to the driver, so only its sign is checked. The shader has to use
    // uTint, since a driver may drop an unused uniform and then report -1 for it.
    EXPECT_GE(program.getULoc("uTint", true), 0);
    EXPECT_EQ(program.getULoc(std::string("uMissing"), false), -1);
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(program.getULoc("uMissing", true), -1);
    EXPECT_EQ(output.text(), "[shader] uMissing is not a valid shader variable\n");
}

TEST_F(ShaderProgramTest, IncludeCycleFailsTheStageWithOneLineNamingTheFile)
{
    // The reported path is the including file's folder joined with the name as the include spells
    // it: "sub/" and "../main.glsl" give "sub/../main.glsl". That differs from the path the
    // program was given, so comparing path strings alone would not find this cycle.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        const char* reported;
    };
    const Case cases[] = {
        {"a file including itself", {{"main.glsl", "#include \"main.glsl\"\n"}}, "main.glsl"},
        {"a cycle through another file spelt differently",
         {{"main.glsl", "#include \"sub/lib.glsl\"\n"}, {"sub/lib.glsl", "#include \"../main.glsl\"\n"}},
         "sub/../main.glsl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, text] : c.files)
            write(name, text);
        ReportCapture output;
        ShaderProgram program(vertexPath, dir.file("main.glsl"), "");
        program.bind();
        EXPECT_EQ(currentProgram(), 0u);
        std::string text = output.text();
        EXPECT_NE(text.find("[shader] include cycle at " + dir.file(c.reported) + "\n"), std::string::npos) << text;
        // The first and the last match are the same, and the line above has shown that there is
        // one, so the message occurs exactly once.
        EXPECT_EQ(text.find("include cycle"), text.rfind("include cycle")) << text;
    }
}

TEST_F(ShaderProgramTest, FileIncludedTwiceIsExpandedTwice)
{
    std::string lib = write("lib.glsl", "float one() { return 1.0; }\n");
    // Includes are expanded before the compiler handles #ifdef, so the one under NEVER is expanded
    // too. The compiler then skips that copy, which is why one() is not defined twice.
    std::string main = write("main.glsl",
                             "#version 410 core\nout vec4 c;\n#ifdef NEVER\n#include \"lib.glsl\"\n#endif\n"
                             "#include \"lib.glsl\"\nvoid main() { c = vec4(one()); }\n");
    ShaderProgram program(vertexPath, main, "");
    program.bind();
    std::string source = compiledSource(currentProgram(), GL_FRAGMENT_SHADER);
    std::string libText = "// File: " + lib + "\nfloat one() { return 1.0; }\n// File: " + lib + "\n";
    size_t first = source.find(libText);
    ASSERT_NE(first, std::string::npos) << source;
    // The search starts behind the first block, so it takes a second full block, with both of its
    // markers, to succeed.
    EXPECT_NE(source.find(libText, first + libText.size()), std::string::npos) << source;
}

TEST_F(ShaderProgramTest, LinesThatOnlyLookLikeIncludesReachTheCompilerUnchanged)
{
    // These lines differ from a real include by a leading space, a tab instead of the space, and a
    // missing quote. They are placed inside a block comment, so the shader still compiles when
    // they are passed on as they are.
    const std::string lookalikes = " #include \"missing.glsl\"\n"
                                   "#include\t\"missing.glsl\"\n"
                                   "#include x\n";
    std::string main = write(
        "main.glsl", "#version 410 core\n/*\n" + lookalikes + "*/\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    ReportCapture output;
    ShaderProgram program(vertexPath, main, "");
    program.bind();
    ASSERT_NE(currentProgram(), 0u) << output.text();
    EXPECT_NE(compiledSource(currentProgram(), GL_FRAGMENT_SHADER).find(lookalikes), std::string::npos);
    EXPECT_EQ(output.text().find("Unable to open file"), std::string::npos) << output.text();
}

TEST_F(ShaderProgramTest, IncludeLineSavedWithCarriageReturnFailsShowingTheQuote)
{
    write("lib.glsl", "float one() { return 1.0; }\n");
    // The carriage return takes the place at the end of the line where the closing quote should
    // be, so the quote stays in the file name and lib.glsl" is looked for. lib.glsl itself exists,
    // which shows that the name is at fault and not a missing file.
    std::string main
        = write("main.glsl",
                "#version 410 core\r\n#include \"lib.glsl\"\r\nout vec4 c;\r\nvoid main() { c = vec4(one()); }\r\n");
    ReportCapture output;
    ShaderProgram program(vertexPath, main, "");
    program.bind();
    EXPECT_EQ(currentProgram(), 0u);
    // Comparing the whole output also shows that no compile log follows: a stage whose include
    // cannot be opened is not handed to the compiler.
    EXPECT_EQ(output.lines(), std::vector<std::string>{"Unable to open file " + dir.file("lib.glsl\"")});
}

// Building before the include exists is the usual order when writing a new
// file; its creation must be seen like a save.
TEST_F(ShaderProgramTest, CreatingAMissingFileRebuildsAtTheNextCheckWhichStaysQuietUntilThen)
{
    const std::pair<std::string, std::string> files[]
        = {{"main.glsl", MAIN_FRAGMENT}, {"colour.glsl", colourFile("0.0, 1.0, 0.0, 1.0")}};
    // Each round leaves out one of the two files, first the stage file itself and then its
    // include. The folder is new each time, so a file from the round before cannot stand in for
    // the missing one.
    for (const auto& [created, content] : files) {
        SCOPED_TRACE(created);
        TempDir folder;
        writeFile(folder.file("vert.glsl"), PASS_THROUGH_VERTEX);
        for (const auto& [name, text] : files)
            if (name != created)
                writeFile(folder.file(name), text);
        ShaderProgram program(folder.file("vert.glsl"), folder.file("main.glsl"), "");
        {
            ReportCapture output;
            EXPECT_FALSE(program.reload());
            EXPECT_FALSE(program.reload());
            EXPECT_EQ(output.text(), "") << "a missing file is not reported at every check";
        }
        // A plain write is enough here, without waiting for a later file time: there was no file
        // before, so its appearance is the change.
        writeFile(folder.file(created), content);
        EXPECT_TRUE(program.reload());
        EXPECT_TRUE(isColour(drawWith(program), 0, 1, 0));
    }
}

TEST_F(ShaderProgramTest, MissingStageFileIsReported)
{
    ReportCapture output;
    ShaderProgram program(vertexPath, dir.file("absent.glsl"), "");
    program.bind();
    EXPECT_EQ(currentProgram(), 0u);
    EXPECT_EQ(output.lines(), std::vector<std::string>{"Unable to open file " + dir.file("absent.glsl")});
}
}
