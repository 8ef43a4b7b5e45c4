#include "shaderProgram.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

namespace {
constexpr std::string_view FILE_MARKER = "// File: ";
constexpr std::string_view INCLUDE_PREFIX = "#include ";
// "#include " plus one delimiter on each side of a name of at least one character.
constexpr size_t SHORTEST_INCLUDE_LINE = INCLUDE_PREFIX.size() + 2;

constexpr size_t FRAGMENT_SLOT = 0;
constexpr size_t VERTEX_SLOT = 1;
constexpr size_t GEOMETRY_SLOT = 2;

size_t slotOf(GLenum type)
{
    switch (type) {
    case GL_FRAGMENT_SHADER: return FRAGMENT_SLOT;
    case GL_VERTEX_SHADER: return VERTEX_SLOT;
    default: return GEOMETRY_SLOT;
    }
}

// Lines end at "\n", which is not part of them; a last line without one still
// counts, and a final "\n" does not start another line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isIncludeLine(std::string_view line)
{
    return line.size() >= SHORTEST_INCLUDE_LINE && line.starts_with(INCLUDE_PREFIX);
}

// One delimiter on each side is dropped unexamined, so "name" and <name> read alike.
std::string_view includedName(std::string_view includeLine)
{
    return includeLine.substr(INCLUDE_PREFIX.size() + 1, includeLine.size() - SHORTEST_INCLUDE_LINE);
}

std::string markerLine(const std::string& path)
{
    return std::string(FILE_MARKER) + path + "\n";
}

// The status tells the opened file apart however its path was spelt.
FILE* openWithStatus(const std::string& path, struct stat& status)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file && fstat(fileno(file), &status) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool readAll(FILE* file, std::string& text)
{
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    return !std::ferror(file);
}

// Where a compiler log line keeps the number of the source line it is about.
struct LineNumberField {
    size_t begin;
    size_t end;
    unsigned long number;
};

// A log line form: prefix, line number, then either afterLine directly or
// afterLine, a column number and afterColumn.
struct LogForm {
    std::string_view prefix;
    std::string_view afterLine;
    std::string_view afterColumn;  // empty when the form has no column
};

constexpr LogForm LOG_FORMS[] = {
    {"ERROR: 0:", ": ", ""},
    {"WARNING: 0:", ": ", ""},
    {"0:", "(", "): "},   // Mesa
    {"0(", ") : ", ""},   // NVIDIA
};

size_t digitsAt(std::string_view text, size_t position)
{
    size_t end = position;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - position;
}

std::optional<LineNumberField> matchForm(std::string_view line, const LogForm& form)
{
    if (!line.starts_with(form.prefix))
        return std::nullopt;
    size_t begin = form.prefix.size();
    size_t end = begin + digitsAt(line, begin);
    if (end == begin || line.substr(end, form.afterLine.size()) != form.afterLine)
        return std::nullopt;
    if (!form.afterColumn.empty()) {
        size_t columnBegin = end + form.afterLine.size();
        size_t columnEnd = columnBegin + digitsAt(line, columnBegin);
        if (columnEnd == columnBegin || line.substr(columnEnd, form.afterColumn.size()) != form.afterColumn)
            return std::nullopt;
    }
    unsigned long number = 0;
    if (std::from_chars(line.data() + begin, line.data() + end, number).ec != std::errc())
        return std::nullopt;
    return LineNumberField{begin, end, number};
}

std::optional<LineNumberField> findLineNumber(std::string_view line)
{
    for (const LogForm& form : LOG_FORMS)
        if (auto field = matchForm(line, form))
            return field;
    return std::nullopt;
}

struct SourcePlace {
    std::string_view path;
    size_t line;
};

// Follows the marker lines through the first lineCount lines of the assembled
// text: an opening marker starts counting in its file, the matching closing
// marker returns to the including file. Nothing when no file is open there.
std::optional<SourcePlace> placeOf(const std::vector<std::string_view>& sourceLines, unsigned long lineCount)
{
    std::vector<std::string_view> paths;
    std::vector<size_t> counts;
    size_t available = std::min<size_t>(lineCount, sourceLines.size());
    for (size_t i = 0; i < available; ++i) {
        std::string_view line = sourceLines[i];
        if (line.starts_with(FILE_MARKER)) {
            std::string_view path = line.substr(FILE_MARKER.size());
            if (!paths.empty() && paths.back() == path) {
                paths.pop_back();
                counts.pop_back();
            } else {
                paths.push_back(path);
                counts.push_back(0);
            }
        } else if (counts.empty()) {
            return std::nullopt;
        } else {
            ++counts.back();
        }
    }
    if (available < lineCount || paths.empty())
        return std::nullopt;
    return SourcePlace{paths.back(), counts.back()};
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
}

int64_t getMod(const std::string& path)
{
    int64_t time = quietMod(path);
    if (time == MISSING_FILE)
        std::cout << "[shader] stat failed for " << path << std::endl;
    return time;
}

std::vector<std::string> mapShaderLog(const std::string& log, const std::string& assembledSource)
{
    std::vector<std::string_view> sourceLines = splitLines(assembledSource);
    std::vector<std::string> printed;
    std::string lastFile;
    for (std::string_view logLine : splitLines(log)) {
        std::string line(logLine);
        std::optional<LineNumberField> field = findLineNumber(logLine);
        std::optional<SourcePlace> place = field ? placeOf(sourceLines, field->number) : std::nullopt;
        if (place) {
            if (lastFile.empty() || lastFile != place->path) {
                lastFile = place->path;
                printed.emplace_back();
                printed.push_back("In file " + lastFile);
            }
            line.replace(field->begin, field->end - field->begin, std::to_string(place->line));
        }
        printed.push_back(std::move(line));
    }
    printed.emplace_back();
    return printed;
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
        std::cout << "[shader] " << name << " is not a valid shader variable" << std::endl;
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
        std::cout << "[shader] Error linking program " << program << std::endl;
        std::cout << "Error code: " << status;
        printProgramLog(program);
        glDeleteProgram(program);
        return 0;
    }
    std::cout << "[shader] Shader " << program << " loaded" << std::endl;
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
    std::cout << "[shader] Unable to compile shader " << shader << std::endl;
    printShaderLog(shader);
    glDeleteShader(shader);
    return 0;
}

std::string ShaderProgram::parseFromFile(const std::string& path, GLenum type)
{
    std::vector<FileIdentity> includeChain;
    return assembleFile(path, type, includeChain);
}

// The file's text between two marker lines naming it, each include line
// replaced by the included file's assembled text plus an empty line that
// stands in for the include line, so the including file's lines keep their
// numbers. "" when any file cannot be opened or includes itself.
std::string ShaderProgram::assembleFile(const std::string& path, GLenum type,
                                        std::vector<FileIdentity>& includeChain)
{
    size_t slot = slotOf(type);
    struct stat status;
    FILE* file = openWithStatus(path, status);
    if (!file) {
        std::cout << "Unable to open file " << path << std::endl;
        // Still watched, so creating (or fixing) the file rebuilds the program.
        stageFiles[slot].push_back(path);
        stageModTimes[slot].push_back(quietMod(path));
        return "";
    }
    FileIdentity identity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
    if (std::find(includeChain.begin(), includeChain.end(), identity) != includeChain.end()) {
        std::fclose(file);
        std::cout << "[shader] include cycle at " << path << std::endl;
        return "";
    }

    stageFiles[slot].push_back(path);
    stageModTimes[slot].push_back(getMod(path));

    std::string text;
    bool read = readAll(file, text);
    std::fclose(file);
    if (!read) {
        std::cout << "Unable to open file " << path << std::endl;
        return "";
    }

    includeChain.push_back(identity);
    std::string directory = directoryOf(path);
    std::string out = markerLine(path);
    for (std::string_view line : splitLines(text)) {
        if (isIncludeLine(line)) {
            std::string included = assembleFile(directory + std::string(includedName(line)), type, includeChain);
            if (included.empty())
                return "";
            out += included;
        } else {
            out += line;
        }
        out += '\n';
    }
    includeChain.pop_back();
    out += markerLine(path);
    return out;
}

void ShaderProgram::printProgramLog(GLuint program) const
{
    if (glIsProgram(program) != GL_TRUE) {
        std::cout << "ID " << program << " is not a program" << std::endl;
        return;
    }
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 0)), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, length, &written, log.data());
    log.resize(size_t(std::max(written, 0)));
    std::cout << log << std::endl;
}

void ShaderProgram::printShaderLog(GLuint shader) const
{
    if (glIsShader(shader) != GL_TRUE) {
        std::cout << "ID " << shader << " is not a shader" << std::endl;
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
        std::cout << line << std::endl;
}
