#include "shaderProgram.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "regularFile.h"
#include "report.h"

namespace {
constexpr size_t FRAGMENT_SLOT = 0;
constexpr size_t VERTEX_SLOT = 1;
constexpr size_t GEOMETRY_SLOT = 2;

// The slot indexes stagePaths, stageFiles and stageModTimes alike, so the numbers must stay below
// 3. A type that is neither fragment nor vertex lands in the geometry slot.
size_t slotOf(GLenum type)
{
    switch (type) {
    case GL_FRAGMENT_SHADER:
        return FRAGMENT_SLOT;
    case GL_VERTEX_SHADER:
        return VERTEX_SLOT;
    default:
        return GEOMETRY_SLOT;
    }
}

}

namespace {
// The time getMod gives, without a word when there is none.
int64_t quietMod(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return MISSING_FILE;
    return int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

// The build lines name a program or a stage by the number OpenGL gave it,
// which a person cannot map to a file: a line of its own names the file,
// and leaves those lines as they always were. It follows "loaded" and comes
// before a failure's lines, so a failure's report still ends with its log
// and the empty line that closes it; it is as serious as the report it opens
// or closes, so a program that writes warnings apart keeps it with them.
void reportFileOf(Severity severity, const char* what, GLuint id, const std::string& path)
{
    report(severity, "shader", std::string(what) + " " + std::to_string(id) + ": " + path);
}
}

int64_t getMod(const std::string& path)
{
    int64_t time = quietMod(path);
    if (time == MISSING_FILE)
        report(Severity::warning, "shader", "stat failed for " + path);
    return time;
}

ShaderProgram::ShaderProgram(const std::string& vertexPath, const std::string& fragmentPath,
                             const std::string& geometryPath)
{
    stagePaths[VERTEX_SLOT] = vertexPath;
    stagePaths[FRAGMENT_SLOT] = fragmentPath;
    stagePaths[GEOMETRY_SLOT] = geometryPath;
    programId = loadProgram(vertexPath, fragmentPath, geometryPath);
}

ShaderProgram::~ShaderProgram()
{
    glDeleteProgram(programId);
}

void ShaderProgram::bind() const
{
    glUseProgram(programId);
}

GLint ShaderProgram::getULoc(const char* name, bool complain) const
{
    GLint location = glGetUniformLocation(programId, name);
    if (complain && location == -1)
        report(Severity::warning, "shader", std::string(name) + " is not a valid shader variable");
    return location;
}

GLint ShaderProgram::getULoc(const std::string& name, bool complain) const
{
    return getULoc(name.c_str(), complain);
}

bool ShaderProgram::reload()
{
    if (!anyWatchedFileChanged())
        return false;
    GLuint rebuilt = loadProgram(stagePaths[VERTEX_SLOT], stagePaths[FRAGMENT_SLOT], stagePaths[GEOMETRY_SLOT]);
    if (rebuilt == 0)
        return false;
    // Only after a successful build, so a failed one leaves the old program usable. OpenGL ignores
    // id 0, and a program still current lives until another is bound, so the caller has to bind()
    // again to draw with the new one.
    glDeleteProgram(programId);
    programId = rebuilt;
    return true;
}

// Stops at the first difference: the check runs every half second and must
// cost no more than one stat per file, and never read contents. A file that
// was missing at the last build is watched for appearing, quietly: saying so
// every half second would bury everything else.
bool ShaderProgram::anyWatchedFileChanged() const
{
    for (size_t slot = 0; slot < stageFiles.size(); ++slot) {
        for (size_t i = 0; i < stageFiles[slot].size(); ++i) {
            const int64_t recorded = stageModTimes[slot][i];
            const std::string& file = stageFiles[slot][i];
            // Any difference counts, so restoring an older file triggers a build too. A file still
            // missing compares -1 with -1 and stays quiet; one that vanishes is reported by
            // getMod, and the build that follows records it as missing.
            if ((recorded == MISSING_FILE ? quietMod(file) : getMod(file)) != recorded)
                return true;
        }
    }
    return false;
}

GLuint ShaderProgram::loadProgram(std::string vertexPath, std::string fragmentPath, std::string geometryPath)
{
    for (size_t slot = 0; slot < stageFiles.size(); ++slot) {
        stageFiles[slot].clear();
        stageModTimes[slot].clear();
    }
    GLuint program = glCreateProgram();

    GLuint vertex = loadShader(vertexPath, GL_VERTEX_SHADER);
    if (vertex == 0) {
        glDeleteProgram(program);
        return 0;
    }
    glAttachShader(program, vertex);

    GLuint geometry = 0;
    if (!geometryPath.empty()) {
        geometry = loadShader(geometryPath, GL_GEOMETRY_SHADER);
        if (geometry == 0) {
            glDeleteShader(vertex);
            glDeleteProgram(program);
            return 0;
        }
        glAttachShader(program, geometry);
    }

    GLuint fragment = loadShader(fragmentPath, GL_FRAGMENT_SHADER);
    if (fragment == 0) {
        glDeleteShader(vertex);
        glDeleteShader(geometry);
        glDeleteProgram(program);
        return 0;
    }
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);

    // Attached shaders live on with the program and go when it is deleted.
    glDeleteShader(vertex);
    glDeleteShader(geometry);
    glDeleteShader(fragment);
    if (status == 0) {
        reportFileOf(Severity::warning, "Program", program, fragmentPath);
        report(Severity::warning, "shader", "Error linking program " + std::to_string(program));
        report(Severity::warning, "", "Error code: " + std::to_string(status));
        reportProgramLog(program);
        glDeleteProgram(program);
        return 0;
    }
    report(Severity::notice, "shader", "Shader " + std::to_string(program) + " loaded");
    reportFileOf(Severity::notice, "Shader", program, fragmentPath);
    return program;
}

GLuint ShaderProgram::loadShader(const std::string& path, GLenum type)
{
    std::string source = parseFromFile(path, type);
    if (source.empty())
        return 0;
    GLuint shader = glCreateShader(type);
    const GLchar* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0)
        return shader;
    reportFileOf(Severity::warning, "Shader", shader, path);
    report(Severity::warning, "shader", "Unable to compile shader " + std::to_string(shader));
    reportShaderLog(shader);
    glDeleteShader(shader);
    return 0;
}

std::string ShaderProgram::parseFromFile(const std::string& path, GLenum type)
{
    // Every file the assembly tries is watched, found or not, with its time
    // read before its contents, so a save during the read is seen next check.
    size_t slot = slotOf(type);
    auto readFile = [this, slot](const std::string& file) -> Result<ShaderFile> {
        struct stat status {};
        Result<std::string> read = readRegularFile(file, MOST_SHADER_FILE_BYTES, &status);
        stageFiles[slot].push_back(file);
        stageModTimes[slot].push_back(read ? getMod(file) : quietMod(file));
        if (!read)
            // A file that is not there keeps the words it always had.
            return failed(read.error().reason != std::strerror(ENOENT) ? read.error().reason : "");
        return ShaderFile{std::move(*read), std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)};
    };
    return assembleShaderSource(path, readFile);
}

void ShaderProgram::reportProgramLog(GLuint program) const
{
    if (glIsProgram(program) != GL_TRUE) {
        report(Severity::warning, "", "ID " + std::to_string(program) + " is not a program");
        return;
    }
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 0)), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, length, &written, log.data());
    log.resize(size_t(std::max(written, 0)));
    // As the driver wrote it, one report a line: a log that ends in a line
    // end shows the empty line after it, as it always has.
    report(Severity::warning, "", log);
}

void ShaderProgram::reportShaderLog(GLuint shader) const
{
    if (glIsShader(shader) != GL_TRUE) {
        report(Severity::warning, "", "ID " + std::to_string(shader) + " is not a shader");
        return;
    }
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 0)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, length, &written, log.data());
    log.resize(size_t(std::max(written, 0)));

    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    std::string source(size_t(std::max(length, 0)), '\0');
    glGetShaderSource(shader, length, &written, source.data());
    source.resize(size_t(std::max(written, 0)));

    for (const std::string& line : mapShaderLog(log, source))
        report(Severity::warning, "", line);
}
