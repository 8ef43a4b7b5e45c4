#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shaderSource.h"

// A linked OpenGL program built from shader files, rebuilt when any of them
// (included files too) changes on disk, or appears: a stage or include file
// missing at a build stays watched. Everything here runs on the thread
// that owns the OpenGL context, with that context current.
//
// Stage files may pull in other files with a line `#include "name"` (or
// <name>); compile errors are reported against the file and line they were
// written in (see shaderSource.h).
class ShaderProgram {
public:
    // Builds at once; a failed build leaves no program current (id 0) but the
    // files stay watched, so reload() builds it once they are fixed.
    // An empty geometry path means no geometry stage.
    ShaderProgram(const std::string& vertexPath, const std::string& fragmentPath, const std::string& geometryPath = "");
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Makes the program current; with no program built, none is current.
    void bind() const;
    // Whether a program is built: false until a first build succeeds.
    bool isBuilt() const { return programId != 0; }
    // The built program's OpenGL name, 0 while none is built.
    GLuint id() const { return programId; }

    // Checks the watched files and, when one changed, makes one build attempt.
    // True only when a new program was built and installed; uniform locations
    // must then be looked up again. A failed build keeps the old program.
    bool reload();

    // The uniform's location, or -1 when the program has none by that name;
    // with complain set, -1 is also reported. The char overload lets the frame
    // path look names up without building a string.
    GLint getULoc(const char* name, bool complain) const;
    GLint getULoc(const std::string& name, bool complain) const;

private:
    GLuint loadProgram(std::string vertexPath, std::string fragmentPath, std::string geometryPath);
    GLuint loadShader(const std::string& path, GLenum type);
    std::string parseFromFile(const std::string& path, GLenum type);
    bool anyWatchedFileChanged() const;
    void reportProgramLog(GLuint program) const;
    void reportShaderLog(GLuint shader) const;

    GLuint programId = 0;
    // Indexed by stage slot: 0 fragment, 1 vertex, 2 geometry. For each slot,
    // every file the last build attempt opened or failed to open (stage file
    // first, then its includes depth first; a file included twice is listed
    // twice) and the modification time read right after opening it, or
    // MISSING_FILE for a file that was not there.
    std::array<std::vector<std::string>, 3> stageFiles;
    std::array<std::vector<int64_t>, 3> stageModTimes;
    // The stage paths given at construction, by slot. Kept apart from the
    // watch lists because a build stops at the first failing stage, and the
    // later stages' lists are then empty.
    std::array<std::string, 3> stagePaths;
};

// The modification time recorded for a file that cannot be examined.
constexpr int64_t MISSING_FILE = -1;

// Modification time of the file in nanoseconds since the epoch, so that two
// saves within one second both count as changes; MISSING_FILE (reported) when
// the file cannot be examined.
int64_t getMod(const std::string& path);
