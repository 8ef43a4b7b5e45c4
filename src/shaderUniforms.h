#pragma once

// The tracks a scene takes from its own fragment shader: every float uniform
// it declares (includes followed), in the order the source declares them,
// other than the ones the frame feeds (see frameUniforms.h) and the
// project's shared uniforms. A scene named "rings" whose shader declares
// `uniform float speed = 1.5;` has the track "rings:speed", and the
// initializer is its value while the track has no keys (Scene reads it back
// from the built program).
//
// Text only, no OpenGL: the project reader, the editor and the runner's
// reload all ask it. Single-threaded, like its callers.

#include <string>
#include <vector>

// The names of the plain float uniforms the assembled source declares, in
// order, each once: `uniform float a;`, `uniform highp float b = 1.0, c;`,
// `layout(location = 2) uniform float d;`. Arrays, other types and interface
// blocks are left out, and so is anything in a comment.
std::vector<std::string> declaredFloatUniforms(const std::string& assembledSource);

// The scene's tracks, "<group>:<uniform>", from the fragment shader at path:
// its declared float uniforms less those in `fed`. Empty when the shader
// cannot be read, which its build reports.
std::vector<std::string> tracksFromShader(const std::string& group, const std::string& fragmentPath,
                                          const std::vector<std::string>& fed);
