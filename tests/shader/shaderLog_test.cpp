#include <gtest/gtest.h>

#include "shaderProgram.h"

// Log forms the test machine's driver never prints: the mapping is checked
// against the assembled text of main.glsl (A, include of lib.glsl, B) with
// lib.glsl (X, Y). Assembled line 5 is lib.glsl line 2; line 8 is main.glsl
// line 3; line 7 stands for the include line, main.glsl line 2; line 9 is
// the closing marker, and past it the text has ended.
namespace {
// The second marker with the same name closes a file. Line by line: 1 opens main.glsl, 2 is A, 3
// opens lib.glsl, 4 and 5 are X and Y, 6 closes lib.glsl, 7 is the empty line, 8 is B and 9 closes
// main.glsl.
const std::string ASSEMBLED = "// File: shader/main.glsl\n"
                              "A\n"
                              "// File: shader/lib.glsl\n"
                              "X\n"
                              "Y\n"
                              "// File: shader/lib.glsl\n"
                              "\n"
                              "B\n"
                              "// File: shader/main.glsl\n";
const std::string LIB_HEADER = "In file shader/lib.glsl";
const std::string MAIN_HEADER = "In file shader/main.glsl";

// Ends every log line with a line end, so the log's last piece is empty. That is the closing "" in
// the expected results.
std::vector<std::string> mapped(const std::vector<std::string>& logLines)
{
    std::string log;
    for (const std::string& line : logLines)
        log += line + "\n";
    return mapShaderLog(log, ASSEMBLED);
}

TEST(ShaderLog, EveryNumberedFormIsRewrittenToItsFileAndLine)
{
    struct Case {
        std::string logLine;
        std::string header;
        std::string rewritten;
    };
    const Case cases[] = {
        {"ERROR: 0:5: 'x' : undeclared identifier", LIB_HEADER, "ERROR: 0:2: 'x' : undeclared identifier"},
        {"ERROR: 0:8: syntax error", MAIN_HEADER, "ERROR: 0:3: syntax error"},
        {"ERROR: 0:7: the include line", MAIN_HEADER, "ERROR: 0:2: the include line"},
        {"WARNING: 0:4: 'y' : unused", LIB_HEADER, "WARNING: 0:1: 'y' : unused"},
        {"0:5(12): error: `x' undeclared", LIB_HEADER, "0:2(12): error: `x' undeclared"},
        {"0:8(3): warning: `y' used uninitialized", MAIN_HEADER, "0:3(3): warning: `y' used uninitialized"},
        {"0:2(1): preprocessor error: syntax error", MAIN_HEADER, "0:1(1): preprocessor error: syntax error"},
        {"0(5) : error C1008: undefined variable \"x\"", LIB_HEADER, "0(2) : error C1008: undefined variable \"x\""},
        {"0(8) : warning C7050: \"y\" might be used before being initialized", MAIN_HEADER,
         "0(3) : warning C7050: \"y\" might be used before being initialized"},
        // The end of the text: main.glsl ends it, so its last line is meant.
        {"ERROR: 0:9: on the closing marker", MAIN_HEADER, "ERROR: 0:3: on the closing marker"},
        {"0:10(1): error: syntax error, unexpected end of file", MAIN_HEADER,
         "0:3(1): error: syntax error, unexpected end of file"},
        {"ERROR: 0:40: past the end of the text", MAIN_HEADER, "ERROR: 0:3: past the end of the text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        EXPECT_EQ(mapped({c.logLine}), (std::vector<std::string>{"", c.header, c.rewritten, ""}));
    }
}

TEST(ShaderLog, LinesWithoutAUsableLineNumberArePrintedUnchanged)
{
    const std::string unchanged[] = {
        "ERROR: 0:0: before the first line",
        "ERROR: 0:99999999999999999999999999: too large to read",
        "ERROR: 0:: no number",
        "ERROR: 0:5 no separator",
        "ERROR: 1:5: another source string",
        "0:5: no column",
        "0:5(x): error: column not a number",
        "0(5): error without the NVIDIA spacing",
        "WARNING: unused variable",
        "warning: a warning without a line",
        "error: unresolved reference",
        "ERROR: 1 compilation errors.  No code generated.",
        "",
    };
    for (const std::string& line : unchanged) {
        SCOPED_TRACE(line);
        EXPECT_EQ(mapped({line}), (std::vector<std::string>{line, ""}));
    }
}

TEST(ShaderLog, HeaderIsPrintedOnlyWhenTheFileChanges)
{
    EXPECT_EQ(mapped({"ERROR: 0:4: a", "WARNING: a warning without a line", "ERROR: 0:5: b", "ERROR: 0:8: c",
                      "ERROR: 0:4: d", "ERROR: 1 compilation errors."}),
              (std::vector<std::string>{"", LIB_HEADER, "ERROR: 0:1: a", "WARNING: a warning without a line",
                                        "ERROR: 0:2: b", "", MAIN_HEADER, "ERROR: 0:3: c", "", LIB_HEADER,
                                        "ERROR: 0:1: d", "ERROR: 1 compilation errors.", ""}));
}

TEST(ShaderLog, EmptyLogPrintsOnlyTheClosingEmptyLine)
{
    EXPECT_EQ(mapShaderLog("", ASSEMBLED), std::vector<std::string>{""});
}

// A line written in a shader that starts like a marker is read as one: later
// errors count from it, under its name.
TEST(ShaderLog, HandWrittenMarkerLineIsFollowedLikeAnAssembledOne)
{
    const std::string source = "// File: main.glsl\n"
                               "A\n"
                               "// File: other\n"
                               "B\n"
                               "// File: main.glsl\n";
    EXPECT_EQ(mapShaderLog("ERROR: 0:4: x\n", source),
              (std::vector<std::string>{"", "In file other", "ERROR: 0:1: x", ""}));
}
}
