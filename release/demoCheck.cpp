#include "demoCheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "audioDecoder.h"
#include "audioFormat.h"
#include "headlessContext.h"
#include "report.h"
#include "shaderProgram.h"
#include "shaderSource.h"
#include "sync.h"

namespace fs = std::filesystem;

const char* const RUNTIME_SHADERS[2] = {"shader/basic_vert.glsl", "shader/unchanged_post_frag.glsl"};

namespace {
// Lines the shader code reports while one program builds, kept rather than
// printed, so a refusal is one line and not a compiler's whole log.
struct HeldLines {
    std::vector<std::string> lines;
    static void keep(void* data, ReportLevel, std::string_view line)
    {
        static_cast<HeldLines*>(data)->lines.emplace_back(line);
    }
};

// The first line of a compile log that says what is wrong, with its file;
// the log names the file on a line of its own before the lines about it.
std::string firstError(const std::vector<std::string>& lines)
{
    std::string file;
    for (const std::string& line : lines) {
        if (line.rfind("In file ", 0) == 0)
            file = line.substr(8);
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("error") != std::string::npos && line.rfind("[shader]", 0) != 0)
            return file.empty() ? line : file + ": " + line;
    }
    return lines.empty() ? "no log" : lines.back();
}

// Reads a shader and its includes as the runner would; every file read is
// added to `files`, and what cannot be read becomes a problem.
bool readShaderFiles(const std::string& path, const std::string& role, DemoCheck& check)
{
    std::vector<std::string> missing;
    const ReadShaderFile read
        = [&](const std::string& file, std::string& text, std::string& identity, std::string& why) {
              if (!readShaderFile(file, text, identity, why)) {
                  missing.push_back(file);
                  return false;
              }
              if (std::find(check.shaderFiles.begin(), check.shaderFiles.end(), file) == check.shaderFiles.end())
                  check.shaderFiles.push_back(file);
              return true;
          };
    HeldLines held;
    setReportSink(HeldLines::keep, &held);
    const bool assembled = !assembleShaderSource(path, read).empty();
    setReportSink(nullptr, nullptr);
    if (assembled)
        return true;
    if (!missing.empty() && missing.front() == path)
        check.problems.push_back(role + " " + path + " cannot be read");
    else if (!missing.empty())
        check.problems.push_back(role + " " + path + ": its include " + missing.front() + " is missing");
    else
        check.problems.push_back(role + " " + path + ": " + firstError(held.lines));
    return false;
}

void buildProgram(const std::string& vertex, const std::string& fragment, const std::string& role, DemoCheck& check)
{
    HeldLines held;
    setReportSink(HeldLines::keep, &held);
    const bool built = ShaderProgram(vertex, fragment).isBuilt();
    setReportSink(nullptr, nullptr);
    if (!built)
        check.problems.push_back(role + " " + fragment + " does not build: " + firstError(held.lines));
}

void checkShaders(const std::string& resRoot, DemoCheck& check)
{
    const Project& project = check.project;
    const std::string vertex = resRoot + RUNTIME_SHADERS[0];
    const bool vertexRead = readShaderFiles(vertex, "the runtime's vertex shader", check);
    if (project.postShader.empty())
        readShaderFiles(resRoot + RUNTIME_SHADERS[1], "the runtime's post shader", check);
    std::vector<std::pair<std::string, std::string>> toBuild;  // role, fragment shader
    for (size_t i = 0; i < project.scenes.size(); ++i) {
        const std::string role = "scene " + std::to_string(i) + "'s shader";
        if (readShaderFiles(project.scenes[i].fragmentShader, role, check))
            toBuild.emplace_back(role, project.scenes[i].fragmentShader);
    }
    const std::string post = project.postShader.empty() ? resRoot + RUNTIME_SHADERS[1] : project.postShader;
    if (!project.postShader.empty() && readShaderFiles(post, "the post shader", check))
        toBuild.emplace_back("the post shader", post);
    else if (project.postShader.empty())
        toBuild.emplace_back("the runtime's post shader", post);
    if (!vertexRead)
        return;

    HeadlessContext context;
    if (!context.ok()) {
        check.problems.push_back("no OpenGL 4.1 here to build the shaders with: " + context.error());
        return;
    }
    for (const auto& [role, fragment] : toBuild)
        buildProgram(vertex, fragment, role, check);
}

void checkMusic(DemoCheck& check)
{
    const Project& project = check.project;
    const double rowSeconds = project.lengthRows > 0 ? double(project.lengthRows) / project.rowRate() : 0.0;
    if (project.music.empty()) {
        if (project.lengthRows == 0)
            check.problems.push_back(std::string(PROJECT_FILE)
                                     + ": no music and no length_rows: the demo would never end");
        check.seconds = rowSeconds;
        return;
    }
    std::vector<std::int16_t> samples;
    if (!audioPlayer::decodeFile(project.music.c_str(), samples) || samples.empty()) {
        check.problems.push_back("the music " + project.music + " cannot be read");
        return;
    }
    const double musicSeconds = double(samples.size() / audioFormat::CHANNELS) / audioFormat::SAMPLE_RATE;
    check.seconds = rowSeconds > 0.0 ? std::min(rowSeconds, musicSeconds) : musicSeconds;
}

void checkTracks(DemoCheck& check)
{
    for (const std::string& name : check.project.trackNames()) {
        const std::string file = sync_track_path(check.project.trackFileBase.c_str(), name.c_str());
        std::error_code error;
        if (fs::is_regular_file(file, error))
            check.trackFiles.push_back(file);
        else
            check.warnings.push_back("the track \"" + name + "\" has no file " + file + ": it stays 0");
    }
}
}

DemoCheck checkDemo(const std::string& resRoot)
{
    DemoCheck check;
    const std::string badProject = loadFolderProject("", resRoot, check.project);
    if (!badProject.empty()) {
        check.problems.push_back(badProject);
        return check;
    }
    checkShaders(resRoot, check);
    checkMusic(check);
    checkTracks(check);
    return check;
}
