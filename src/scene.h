#pragma once

#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "shaderProgram.h"
#include "sync.h"

// One visual of the demo: a shader program and one float uniform per sync track.
// A track named "group:name" drives the uniform "name" (the text after the last
// ':'), so tracks of different groups can feed same-named uniforms while staying
// separate tracks. The device owns the tracks; the scene only reads them.
// Uniforms every scene shares are the runner's to set, after bind().
class Scene {
public:
    // shaderPaths: vertex, fragment and optionally geometry; later entries are
    // ignored. A list shorter than two is reported and leaves a scene that binds
    // no program. Every track is found or created in device at once. A scene
    // with a group takes its tracks from its fragment shader again at every
    // rebuild (see shaderUniforms.h): a uniform added to the shader becomes
    // the track "<group>:<uniform>" at once, registered in device; `fed` are
    // the uniforms that are never tracks.
    Scene(const std::vector<std::string>& shaderPaths, const std::vector<std::string>& trackNames, sync_device* device,
          const std::string& group = "", const std::vector<std::string>& fed = {});
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The uniform's location in the scene's program, -1 (silently) without one.
    GLint getULoc(const char* name) const;
    GLint getULoc(const std::string& name) const;
    // Makes the program current and sets every track uniform to its track's
    // value at row; a track without keys gives the uniform's initializer in
    // the shader (0 without one).
    void bind(double row) const;
    // The value a float uniform of the built program starts with: its GLSL
    // initializer, or 0. The shared uniforms take it while their track has
    // no keys.
    float initialValue(GLint location) const;
    // Whether the scene has a built program to draw with.
    bool isBuilt() const { return program && program->isBuilt(); }
    // Rebuilds the program when one of its files changed; true when a new program
    // was installed, whose uniform locations have then been looked up again.
    bool reload();

private:
    void addTrack(const std::string& name);
    void lookUpLocations();

    std::optional<ShaderProgram> program;  // empty when the path list was refused
    std::vector<std::string> uniformNames;
    std::vector<GLint> uniformLocations;
    std::vector<const sync_track*> tracks;
    std::vector<std::string> trackNames;
    // By location, the built program's float uniforms as its source sets them.
    std::unordered_map<GLint, float> initialValues;
    sync_device* device;
    std::string fragmentPath;
    std::string group;  // empty: the tracks were listed and stay as they are
    std::vector<std::string> fed;
};
