#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

// The text side of a shader stage, apart from OpenGL and from the disk: the
// assembly of a stage's source from its file and its includes, and the
// mapping of a compile log back to the files and lines it is about.
// ShaderProgram reads real files through it; the tests and the fuzzer read
// files they hold in memory. Single-threaded, like its caller.
//
// A stage file may pull in another with a line that starts "#include " and
// names the file between one delimiter on each side ("name" or <name>),
// relative to the including file's directory. The assembled text wraps every
// file in marker lines "// File: <path>" (a GLSL comment), and stands an
// empty line where each include line stood, so every line keeps its place.

// A shader source is tens of kilobytes at most; the bound keeps a path to a
// device or a huge file from filling the memory of whatever reads it.
constexpr std::size_t MOST_SHADER_FILE_BYTES = 1 << 20;

// A stage file as read: its whole text, and something that tells files apart
// however their paths are spelt (for include cycles).
struct ShaderFile {
    std::string text;
    std::string identity;
};

// Reads the file at `path`. It fails when the file cannot be opened or read,
// its reason empty unless there is more to say than that (a pipe, a file
// past the bound).
using ReadShaderFile = std::function<Result<ShaderFile>(const std::string& path)>;

// A ReadShaderFile for files on the disk: a regular file of at most
// MOST_SHADER_FILE_BYTES, never waiting on a pipe (see regularFile.h), told
// apart by its device and inode; the reason says what kept any other.
Result<ShaderFile> readShaderFile(const std::string& path);

// The stage's assembled source, every file read through `read` in depth-first
// order. "" when any file cannot be read ("Unable to open file <path>", then
// ": why" when the reader gave one) or includes itself ("[shader] include
// cycle at <path>"), both reported as notices unless reportProblems is false
// (a reader that only looks, while the build that follows says it).
std::string assembleShaderSource(const std::string& path, const ReadShaderFile& read, bool reportProblems = true);

// The lines ShaderProgram reports for a compile log, given the assembled text
// that was compiled. Every error or warning line that names a line of source
// string 0, in any of the forms
//     ERROR: 0:<line>: <message>            WARNING: 0:<line>: <message>
//     0:<line>(<column>): error: <message>  (Mesa; warnings alike)
//     0(<line>) : error <code>: <message>   (NVIDIA; warnings alike)
// gets the line number within its own file, preceded by an empty line and
// "In file <path>" whenever its file differs from the previous such line's.
// A number on the closing marker line or past the end of the text (where a
// compiler reports an unexpected end of file) belongs to the last line of
// the file that ends the text. Other lines, and lines whose number points
// at no file, stay as they are.
// A trailing empty line ends the report.
std::vector<std::string> mapShaderLog(const std::string& log, const std::string& assembledSource);
