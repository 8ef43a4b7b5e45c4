#pragma once

// A demo's definition: its music, its tempo, its scenes and the tracks that
// drive them. A demo is a folder with a hand-written kelvane.toml beside its
// .track files; a folder without one plays the demo Kelvane ships, whose
// definition is compiled in (builtInProject).
//
// The runner, the capture, the editor and the farm all read a project through
// this unit; it needs no OpenGL and no audio, only the file. Loading never
// prints: a failure comes back with the file, line and column it is about,
// which failureText says in the compilers' form,
// "kelvane.toml:LINE:COLUMN: what is wrong", for the caller to report once.
// Every path in the result is resolved against the folder of the file it was
// read from (relative stays relative when the file was named relative), so a
// program may open them as given. Nothing here keeps state between calls, so
// any thread may call it.

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// The file a project folder is recognised by.
constexpr const char* PROJECT_FILE = "kelvane.toml";

// One visual: a fragment shader over the full-screen quad (the vertex shader
// is the runner's own) and its own tracks, each driving the float uniform
// named after the text past its last ':' (see Scene). A scene with a name and
// no list of tracks takes them from its shader: "<name>:<uniform>" for every
// float uniform it declares that the frame does not feed (see
// shaderUniforms.h), found when the project is loaded and again whenever the
// shader is rebuilt.
struct SceneDefinition {
    std::string fragmentShader;
    std::vector<std::string> tracks;
    std::string name = {};  // empty when the scene has none
    // Named, with no `tracks` list (which wins where given): the tracks are
    // the shader's.
    bool tracksFromShader = false;

    bool operator==(const SceneDefinition&) const = default;
};

// A float uniform every scene gets, fed by a track.
struct SharedUniform {
    std::string name;
    std::string track;

    bool operator==(const SharedUniform&) const = default;
};

struct Project {
    std::string music;  // empty: the clock runs without sound
    double beatsPerMinute = 0.0;
    int rowsPerBeat = 0;
    std::string sceneTrack;  // its value at the row picks the scene
    std::string trackFileBase;  // the files are <base>_<track>.track, beside the project file
    std::vector<SharedUniform> sharedUniforms;
    std::vector<SceneDefinition> scenes;  // never empty
    std::string postShader;  // empty: the HDR picture reaches the output unchanged
    // How many rows the demo lasts; 0 when it says nothing, so it lasts as
    // long as its music. A demo without music needs it to have an end.
    int lengthRows = 0;

    // Whole rows a second, truncated toward zero as the music's clock counts them.
    int rowRate() const;
    // Every track the demo reads, in the order it registers them (and so saves
    // them and asks an editor for them): the scene track, the shared uniforms'
    // tracks, then each scene's own; a name met again is left out.
    std::vector<std::string> trackNames() const;
    // The uniforms a scene's shader is given rather than reading a track of
    // its own: the frame's (frameUniforms.h) and the shared uniforms.
    std::vector<std::string> fedUniforms() const;

    bool operator==(const Project&) const = default;
};

// The shipped demo, its files below resRoot (a folder ending in '/').
Project builtInProject(const std::string& resRoot);

// The project file of folder ("" for the working directory) as a path to open,
// or "" when the folder has none.
std::string projectFileIn(const std::string& folder);

// The project of folder ("" for the working directory): its project file when
// it has one (as loadProject), else the shipped demo below resRoot.
Result<Project> loadFolderProject(const std::string& folder, const std::string& resRoot);

// Reads and checks the project file at path: the project, or the failure
// with its place (path, and the line and column where the file was read).
// The tracks of scenes that take them from their shaders are read from the
// shaders.
Result<Project> loadProject(const std::string& path);
// The same for text already read; path names it in failures and anchors
// relative paths.
Result<Project> parseProject(std::string_view text, const std::string& path);
