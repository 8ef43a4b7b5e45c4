#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project.h"

// What kelvane-release checks before it writes anything: the demo in the
// working folder (its kelvane.toml, or the shipped demo where there is none)
// as a party machine would meet it. Every shader file and include is read,
// every scene and the post pass are built on a headless OpenGL 4.1 context
// (EGL, as the capture draws), the music is decoded and the tracks are
// looked for. Nothing here prints or writes: each problem and each warning
// comes back as one line for the program to say.
//
// Threads: one, the caller's; the check makes its own OpenGL context
// current on it for the duration of the call and releases it after.

struct DemoCheck {
    Project project;  // as read; paths as the project file gives them
    std::vector<std::string> problems;  // each would stop the demo on the party machine
    std::vector<std::string> warnings;  // worth saying, but the demo plays
    // Every shader file the demo and the player's runtime read, includes too,
    // each once, as opened.
    std::vector<std::string> shaderFiles;
    std::vector<std::string> trackFiles;  // the .track files there are, beside the project file
    double seconds = 0.0;  // how long the demo plays: its length_rows, else its music
};

// The runtime shaders every program's frame needs (the full-screen vertex
// shader, the plain post pass) are below resRoot, a folder ending in '/'.
DemoCheck checkDemo(const std::string& resRoot);

// The files below resRoot that every release carries for the player's own
// drawing, relative to resRoot.
extern const char* const RUNTIME_SHADERS[2];
