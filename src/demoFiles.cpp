/*
 * Finds the files a demo needs and copies them into a folder that stands on its own.
 * gatherDemoFiles loads the project of the current folder and fills a DemoFiles with its shaders,
 * tracks and music; once the project has loaded, unreadable shaders and absent tracks are noted
 * and the search goes on. copyDemoFiles takes that result, lets placeShaders choose where each
 * shader goes, copies everything, and has projectText write a project file with the new shader and
 * music paths. It then loads the written project as a last check.
 */
#include "demoFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "replaceFile.h"
#include "report.h"
#include "shaderSource.h"
#include "sync.h"

namespace fs = std::filesystem;

// Appended to resRoot as plain text, so a resRoot that is not empty must end in a separator. The
// second is used only when the project names no post shader of its own.
const char* const RUNTIME_SHADERS[2] = {"shader/basic_vert.glsl", "shader/unchanged_post_frag.glsl"};

namespace {
// Lines the shader code reports while a file is put together, kept rather
// than printed, so a refusal is one line and not a whole log.
struct HeldLines {
    std::vector<std::string> lines;
    static void keep(void* data, const Report& line)
    {
        static_cast<HeldLines*>(data)->lines.push_back(formatLine(line));
    }
};

// Reads a shader and its includes as the runner would; every file read is
// added to shaderFiles, and what cannot be read becomes a problem.
bool readShaderFiles(const std::string& path, const std::string& role, DemoFiles& demo)
{
    std::vector<std::string> missing;
    // Notes each file as it is asked for, then hands the result on unchanged, so the assembling
    // sees a failed read too. A file included by several shaders is listed once, compared by its
    // path as text.
    const ReadShaderFile read = [&](const std::string& file) {
        Result<ShaderFile> found = readShaderFile(file);
        if (!found)
            missing.push_back(file);
        else if (std::find(demo.shaderFiles.begin(), demo.shaderFiles.end(), file) == demo.shaderFiles.end())
            demo.shaderFiles.push_back(file);
        return found;
    };
    HeldLines held;
    // The sink points at a local, so it must be cleared before this function returns, whichever
    // way the assembling went.
    setReportSink(HeldLines::keep, &held);
    const bool assembled = !assembleShaderSource(path, read).empty();
    setReportSink(nullptr, nullptr);
    if (assembled)
        return true;
    demo.unreadShaders.push_back(path);
    // The shader itself is the first file read, so if it heads the missing list nothing else was
    // tried. Otherwise the first entry is an include, and with no entry the files were there but
    // did not assemble, so the held lines must say why.
    if (!missing.empty() && missing.front() == path)
        demo.problems.push_back(role + " " + path + " cannot be read");
    else if (!missing.empty())
        demo.problems.push_back(role + " " + path + ": its include " + missing.front() + " is missing");
    else
        demo.problems.push_back(role + " " + path + ": " + shaderProblem(held.lines));
    return false;
}

void gatherShaders(const std::string& resRoot, DemoFiles& demo)
{
    const Project& project = demo.project;
    readShaderFiles(resRoot + RUNTIME_SHADERS[0], "the runtime's vertex shader", demo);
    if (project.postShader.empty())
        readShaderFiles(resRoot + RUNTIME_SHADERS[1], "the runtime's post shader", demo);
    // The results are not looked at: each failure is already in demo.problems, and going on lists
    // every bad shader in one run.
    for (size_t i = 0; i < project.scenes.size(); ++i)
        readShaderFiles(project.scenes[i].fragmentShader, "scene " + std::to_string(i) + "'s shader", demo);
    if (!project.postShader.empty())
        readShaderFiles(project.postShader, "the post shader", demo);
}

void gatherTracks(DemoFiles& demo)
{
    for (const std::string& name : demo.project.trackNames()) {
        const std::string file = sync_track_path(demo.project.trackFileBase.c_str(), name.c_str());
        // With an error code the test does not throw; a path that cannot be examined counts as
        // absent and gives a warning, not a problem.
        std::error_code error;
        if (fs::is_regular_file(file, error))
            demo.trackFiles.push_back(file);
        else
            demo.warnings.push_back("the track \"" + name + "\" has no file " + file + ": it stays 0");
    }
}

std::string tomlString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

bool isBelow(const fs::path& file, const fs::path& folder)
{
    // Compares whole path parts, not text: seen from /a/b, /a/b/c is "c" and lies below, while
    // /a/bc is "../bc" and does not. The folder itself gives "." and counts as below. No file
    // system is asked, so both paths must already be canonical.
    const fs::path relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Where each shader file goes below the copy: the project's own files keep
// their place relative to the project folder, the runtime's below res/, and
// any other below other/ relative to what those share, so every include,
// relative to the file that names it, still finds its file.
std::map<std::string, std::string> placeShaders(const DemoFiles& demo, const std::string& resRoot)
{
    const fs::path project = fs::weakly_canonical(fs::current_path());
    const fs::path res = fs::weakly_canonical(resRoot);
    std::vector<fs::path> others;
    for (const std::string& file : demo.shaderFiles) {
        const fs::path real = fs::weakly_canonical(file);
        if (!isBelow(real, project) && !isBelow(real, res))
            others.push_back(real);
    }
    // Starts at the first file's folder and climbs until every file lies below it. With
    // /x/a/s.glsl and /x/b/t.glsl it goes from /x/a to /x, and they land in other/a/s.glsl and
    // other/b/t.glsl. The root test ends the climb where there is no parent left.
    fs::path shared = others.empty() ? fs::path() : others.front().parent_path();
    for (const fs::path& other : others)
        while (!isBelow(other, shared) && shared != shared.root_path())
            shared = shared.parent_path();

    std::map<std::string, std::string> places;
    for (const std::string& file : demo.shaderFiles) {
        const fs::path real = fs::weakly_canonical(file);
        // Asked before the project folder, so a resRoot inside the project still ends up below
        // res/, whatever its own folder is called.
        if (isBelow(real, res))
            places[file] = (fs::path("res") / real.lexically_relative(res)).string();
        else if (isBelow(real, project))
            places[file] = real.lexically_relative(project).string();
        else
            places[file] = (fs::path("other") / real.lexically_relative(shared)).string();
    }
    return places;
}

// The copy's kelvane.toml: the project as read, its paths those of the copies.
std::string projectText(const Project& project, const std::map<std::string, std::string>& places,
                        const std::string& music, const std::string& heading)
{
    std::ostringstream text;
    // Seventeen significant digits bring a double back unchanged when the text is read; a whole
    // 120 still prints as 120.
    text.precision(17);
    text << "# " << heading << "\n";
    if (!music.empty())
        text << "music = " << tomlString(music) << "\n";
    text << "bpm = " << project.beatsPerMinute << "\n";
    text << "rows_per_beat = " << project.rowsPerBeat << "\n";
    if (project.lengthRows > 0)
        text << "length_rows = " << project.lengthRows << "\n";
    text << "scene_track = " << tomlString(project.sceneTrack) << "\n";
    text << "track_files = " << tomlString(project.trackFileBase) << "\n";
    // Plain keys must all be written above this point: in TOML a key after a [[uniform]] or
    // [[scene]] header belongs to that table.
    for (const SharedUniform& uniform : project.sharedUniforms)
        text << "\n[[uniform]]\nname = " << tomlString(uniform.name) << "\ntrack = " << tomlString(uniform.track)
             << "\n";
    for (const SceneDefinition& scene : project.scenes) {
        // at() throws for a shader that is not in places, so this needs a demo whose scene shaders
        // were all read.
        text << "\n[[scene]]\nshader = " << tomlString(places.at(scene.fragmentShader)) << "\ntracks = [";
        for (size_t i = 0; i < scene.tracks.size(); ++i)
            text << (i ? ", " : "") << tomlString(scene.tracks[i]);
        text << "]\n";
    }
    if (!project.postShader.empty())
        text << "\n[post]\nshader = " << tomlString(places.at(project.postShader)) << "\n";
    return text.str();
}

}

Result<> copyFile(const std::string& from, const fs::path& to, fs::perms mode)
{
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    // Each step runs only if the one before succeeded, so the message gives the first error.
    // copy_file without options fails when the target exists, so nothing is overwritten.
    if (!error)
        fs::copy_file(from, to, error);
    // Replaces the permissions outright, whatever the source file had.
    if (!error)
        fs::permissions(to, mode, error);
    if (error)
        return failed("cannot copy " + from + ": " + error.message());
    return {};
}

std::vector<std::string> DemoFiles::all() const
{
    std::vector<std::string> files;
    if (fromProjectFile)
        files.push_back(PROJECT_FILE);
    files.insert(files.end(), shaderFiles.begin(), shaderFiles.end());
    if (!musicFile.empty())
        files.push_back(musicFile);
    files.insert(files.end(), trackFiles.begin(), trackFiles.end());
    return files;
}

std::string shaderProblem(const std::vector<std::string>& lines)
{
    // The log names the file on a line of its own before the lines about it.
    std::string file;
    for (const std::string& line : lines) {
        // Remembered for the lines below it: after "In file a.glsl", the line "0:12: ERROR" is
        // returned as "a.glsl: 0:12: ERROR".
        if (line.rfind("In file ", 0) == 0)
            file = line.substr(8);
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Matched in lower case, so any spelling of "error" counts. Lines that begin with
        // "[shader]" are passed over here and can only come back as the last line, when nothing
        // better was found.
        if (lower.find("error") != std::string::npos && line.rfind("[shader]", 0) != 0)
            return file.empty() ? line : file + ": " + line;
    }
    return lines.empty() ? "no log" : lines.back();
}

DemoFiles gatherDemoFiles(const std::string& resRoot)
{
    DemoFiles demo;
    demo.fromProjectFile = !projectFileIn("").empty();
    Result<Project> project = loadFolderProject("", resRoot);
    if (!project) {
        demo.problems.push_back(failureText(project.error()));
        return demo;
    }
    demo.project = *project;
    gatherShaders(resRoot, demo);
    gatherTracks(demo);
    std::error_code error;
    // Music that is named but absent leaves musicFile empty and adds no problem.
    if (!demo.project.music.empty() && fs::is_regular_file(demo.project.music, error))
        demo.musicFile = demo.project.music;
    return demo;
}

Result<> copyDemoFiles(const DemoFiles& demo, const std::string& resRoot, const std::string& folder,
                       const std::string& heading)
{
    const fs::path to(folder);
    const std::map<std::string, std::string> places = placeShaders(demo, resRoot);
    // Starts as a success. After the first failed copy the loops below do nothing more, and that
    // failure is what gets returned; files already copied stay where they are.
    Result<> copied;
    for (const auto& [file, place] : places)
        if (copied)
            copied = copyFile(file, to / place, READABLE_BY_ALL);
    std::string music;
    if (!demo.project.music.empty()) {
        // Set even when the music file is absent, so the copy's project still names its music:
        // songs/a.ogg becomes music/a.ogg.
        music = (fs::path("music") / fs::path(demo.project.music).filename()).string();
        if (copied && !demo.musicFile.empty())
            copied = copyFile(demo.musicFile, to / music, READABLE_BY_ALL);
    }
    for (const std::string& track : demo.trackFiles)
        if (copied)
            copied = copyFile(track, to / fs::path(track).filename(), READABLE_BY_ALL);
    if (!copied)
        return copied;

    // The copies must read as the originals do: every include still found.
    for (const auto& [file, place] : places) {
        // An empty source means the assembling failed. places holds the includes as well, so each
        // of them is also assembled by itself.
        if (assembleShaderSource((to / place).string(), readShaderFile).empty())
            return failed("the includes of " + file + " reach outside what a copy can carry");
    }

    // Written only after the copies and their includes have passed, so an earlier failure writes
    // no project file.
    const fs::path projectFile = to / PROJECT_FILE;
    const Result<> written = replaceFile(projectFile.string(), projectText(demo.project, places, music, heading));
    if (!written)
        return written;
    // Only whether it loads is tested; the values are not compared with the original's.
    const Result<Project> readBack = loadProject(projectFile.string());
    if (!readBack)
        return failed("the copy's own project file does not read back: " + failureText(readBack.error()));
    return {};
}
