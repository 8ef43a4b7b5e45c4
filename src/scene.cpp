/*
 * Feeds sync track values into a shader program's float uniforms. The constructor resolves names
 * to tracks and locations ahead of drawing, so bind() only samples the tracks at the row and
 * uploads the values. Names, tracks and locations are parallel lists sharing one index.
 */
#include "scene.h"

#include <string>

#include "report.h"

namespace {
std::string uniformNameOf(const std::string& trackName)
{
    // "a:b:c" gives "c"; a name without a colon is used whole, and one ending in a colon gives an
    // empty name.
    const size_t colon = trackName.rfind(':');
    return colon == std::string::npos ? trackName : trackName.substr(colon + 1);
}
}

Scene::Scene(const std::vector<std::string>& shaderPaths, const std::vector<std::string>& trackNames,
             sync_device* device)
{
    if (shaderPaths.size() < 2)
        report(ReportLevel::notice,
               "[shader] a scene needs a vertex and a fragment shader path, got " + std::to_string(shaderPaths.size()));
    else
        program.emplace(shaderPaths[0], shaderPaths[1], shaderPaths.size() > 2 ? shaderPaths[2] : "");

    for (const std::string& name : trackNames) {
        uniformNames.push_back(uniformNameOf(name));
        tracks.push_back(sync_get_track(device, name.c_str()));
    }
    lookUpLocations();
}

GLint Scene::getULoc(const char* name) const
{
    return program ? program->getULoc(name, false) : -1;
}

GLint Scene::getULoc(const std::string& name) const
{
    return getULoc(name.c_str());
}

void Scene::bind(double row) const
{
    if (!program) {
        glUseProgram(0);
        return;
    }
    program->bind();
    // Skipping -1 changes nothing OpenGL would draw, but setting a uniform while no
    // program is current (a first build that failed) is an OpenGL error even at -1.
    for (size_t i = 0; i < uniformLocations.size(); ++i)
        if (uniformLocations[i] != -1)
            glUniform1f(uniformLocations[i], static_cast<float>(sync_get_val(tracks[i], row)));
}

bool Scene::reload()
{
    if (!program || !program->reload())
        return false;
    // The new program may place the same uniforms elsewhere, so the old locations cannot be kept.
    lookUpLocations();
    return true;
}

void Scene::lookUpLocations()
{
    uniformLocations.clear();
    // A uniform that is not found still stores its -1, keeping each location at its track's index.
    for (const std::string& name : uniformNames)
        uniformLocations.push_back(getULoc(name));
}
