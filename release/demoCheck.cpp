/*
 * Gathers a demo's files, builds its shader programs off screen and works out how long it plays.
 * One DemoCheck passes through the steps: gathering fills in the project and the list of unread
 * shaders, which the build and music steps then read while adding their own problems. A failed
 * step does not stop the next, so one run can report shader and music problems together. Only a
 * project without scenes ends the check early.
 */
#include "demoCheck.h"

#include <algorithm>

#include "audioDecoder.h"
#include "audioFormat.h"
#include "headlessContext.h"
#include "report.h"
#include "shaderProgram.h"

namespace {
// Lines the shader code reports while one program builds, kept rather than
// printed, so a refusal is one line and not a compiler's whole log.
struct HeldLines {
    std::vector<std::string> lines;
    static void keep(void* data, const Report& line)
    {
        // The sink is a plain function with a void pointer, so data must be the HeldLines given to
        // setReportSink.
        static_cast<HeldLines*>(data)->lines.push_back(formatLine(line));
    }
};

void buildProgram(const std::string& vertex, const std::string& fragment, const std::string& role, DemoCheck& check)
{
    HeldLines held;
    // The sink points at a local, so it is taken down again before held goes out of scope.
    setReportSink(HeldLines::keep, &held);
    const bool built = ShaderProgram(vertex, fragment).isBuilt();
    setReportSink(nullptr, nullptr);
    if (!built)
        check.problems.push_back(role + " " + fragment + " does not build: " + shaderProblem(held.lines));
}

bool wasRead(const DemoCheck& check, const std::string& shader)
{
    // Paths are compared as exact strings, so a caller must spell one just as the gathering step
    // did.
    const std::vector<std::string>& unread = check.unreadShaders;
    return std::find(unread.begin(), unread.end(), shader) == unread.end();
}

// Builds every scene and the post pass whose files were read.
void buildShaders(const std::string& resRoot, DemoCheck& check)
{
    const Project& project = check.project;
    // Every program shares this vertex shader; without it none can be built, and the whole step is
    // skipped.
    const std::string vertex = resRoot + RUNTIME_SHADERS[0];
    if (!wasRead(check, vertex))
        return;
    std::vector<std::pair<std::string, std::string>> toBuild;  // role, fragment shader
    for (size_t i = 0; i < project.scenes.size(); ++i)
        if (wasRead(check, project.scenes[i].fragmentShader))
            toBuild.emplace_back("scene " + std::to_string(i) + "'s shader", project.scenes[i].fragmentShader);
    if (project.postShader.empty())
        toBuild.emplace_back("the runtime's post shader", resRoot + RUNTIME_SHADERS[1]);
    else if (wasRead(check, project.postShader))
        toBuild.emplace_back("the post shader", project.postShader);

    // Must stay alive until the loop below ends, since the programs are built in this context.
    HeadlessContext context;
    // One problem for the missing context, not one for each shader.
    if (!context.ready()) {
        check.problems.push_back("no OpenGL 4.1 here to build the shaders with: " + context.ready().error().reason);
        return;
    }
    for (const auto& [role, fragment] : toBuild)
        buildProgram(vertex, fragment, role, check);
}

void checkMusic(DemoCheck& check)
{
    const Project& project = check.project;
    // A length of 0 rows means none was given, and rowSeconds stays 0.0 to mark that for the
    // choice at the end.
    const double rowSeconds = project.lengthRows > 0 ? double(project.lengthRows) / project.rowRate() : 0.0;
    if (project.music.empty()) {
        if (project.lengthRows == 0)
            check.problems.push_back(std::string(PROJECT_FILE)
                                     + ": no music and no length_rows: the demo would never end");
        check.seconds = rowSeconds;
        return;
    }
    const Result<std::vector<std::int16_t>> decoded = audioPlayer::decodeFile(project.music.c_str());
    if (!decoded) {
        check.problems.push_back("the music " + project.music + " cannot be read");
        return;
    }
    const std::vector<std::int16_t>& samples = *decoded;
    // samples holds every channel's values, so dividing by the channel count gives frames, and
    // frames over the sample rate give seconds.
    const double musicSeconds = double(samples.size() / audioFormat::CHANNELS) / audioFormat::SAMPLE_RATE;
    // The shorter one decides: 120 seconds of rows over 95 seconds of music gives 95. With no row
    // length the music decides alone.
    check.seconds = rowSeconds > 0.0 ? std::min(rowSeconds, musicSeconds) : musicSeconds;
}
}

DemoCheck checkDemo(const std::string& resRoot)
{
    DemoCheck check;
    // Assigns only the DemoFiles part of check; seconds keeps its 0.0 until checkMusic sets it.
    static_cast<DemoFiles&>(check) = gatherDemoFiles(resRoot);
    // A project that does not read has nothing else to check.
    if (check.project.scenes.empty())
        return check;
    buildShaders(resRoot, check);
    checkMusic(check);
    return check;
}
