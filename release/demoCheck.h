#pragma once

#include <string>

#include "demoFiles.h"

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

// The demo's files as gathered (demoFiles.h), with what the build and the
// music add to their problems.
struct DemoCheck : DemoFiles {
    double seconds = 0.0;  // how long the demo plays: its length_rows, else its music
};

// The runtime shaders every program's frame needs (the full-screen vertex
// shader, the plain post pass) are below resRoot, a folder ending in '/'.
DemoCheck checkDemo(const std::string& resRoot);
