#pragma once

// Every file a demo reads, found and copied: its kelvane.toml (or, in a
// folder without one, the shipped demo's files below the resource root),
// every shader with its includes, the music and the .track files there are.
// kelvane-release copies them into a release, kelvane-farm into a job
// folder so every task of a render draws one version of the demo while its
// author goes on working.
//
// Both calls look at the working folder, as every program does. Nothing here
// needs OpenGL or prints: problems and warnings come back as lines for the
// program to say. Threads: one, the caller's; the gathering routes the
// report sink to itself while it reads a shader, so no other thread may
// report meanwhile.

#include <filesystem>
#include <string>
#include <vector>

#include "project.h"

// The files below the resource root that every program's frame needs of its
// own (the full-screen vertex shader, the plain post pass), relative to it.
extern const char* const RUNTIME_SHADERS[2];

struct DemoFiles {
    Project project;  // as read; paths as the project file gives them
    bool fromProjectFile = false;  // false: the shipped demo, as a folder without kelvane.toml plays it
    // Every shader file the frame reads, the runtime's too, includes too,
    // each once, as opened.
    std::vector<std::string> shaderFiles;
    // The shaders (a scene's, the post pass, the runtime's) whose text could
    // not be put together: each has its line in problems.
    std::vector<std::string> unreadShaders;
    std::vector<std::string> trackFiles;  // the .track files there are, beside the project file
    // The project's music where it is a regular file, else "": a capture
    // without sound needs none.
    std::string musicFile;
    std::vector<std::string> problems;  // each keeps the demo from running
    std::vector<std::string> warnings;  // worth saying, but the demo runs

    // Every file above, as opened: the project file, the shaders, the music,
    // the tracks.
    std::vector<std::string> all() const;
};

// The working folder's demo, shaders below resRoot (a folder ending in '/').
DemoFiles gatherDemoFiles(const std::string& resRoot);

// Copies a gathered demo without problems into folder (made, with its
// parents, where missing) and writes its own kelvane.toml there, every path
// in it that of a copy, headed by the comment line given. The project's own
// files keep their place relative to the project folder, the runtime's go
// below res/ (so res/ serves as the copy's resource root), any other below
// other/; the music goes to music/ (its kelvane.toml names it there even
// where there is none to copy), the tracks beside kelvane.toml. Fails with
// one line unless the copy reads back as the same demo.
Result<> copyDemoFiles(const DemoFiles& demo, const std::string& resRoot, const std::string& folder,
                       const std::string& heading);

// What a copied file may be: read by anyone, or also run by anyone (a
// release's player, or entered, for a folder), written only by its owner.
constexpr std::filesystem::perms READABLE_BY_ALL = std::filesystem::perms::owner_read
    | std::filesystem::perms::owner_write | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
constexpr std::filesystem::perms RUNNABLE_BY_ALL = READABLE_BY_ALL | std::filesystem::perms::owner_exec
    | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec;

// Copies one file to `to` (its folders made where missing) with the given
// permissions, whatever the original's were; fails with "cannot copy FROM: why".
Result<> copyFile(const std::string& from, const std::filesystem::path& to, std::filesystem::perms mode);

// The first line of a shader's report that says what is wrong, with its file.
std::string shaderProblem(const std::vector<std::string>& lines);
