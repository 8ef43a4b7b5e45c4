#include "scene.h"

#include <string>

#include <algorithm>

#include "report.h"
#include "shaderUniforms.h"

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
             sync_device* device, const std::string& group, const std::vector<std::string>& fed)
    : device(device), group(group), fed(fed)
{
    if (shaderPaths.size() < 2) {
        report(Severity::warning, "shader",
               "a scene needs a vertex and a fragment shader path, got " + std::to_string(shaderPaths.size()));
    } else {
        fragmentPath = shaderPaths[1];
        program.emplace(shaderPaths[0], shaderPaths[1], shaderPaths.size() > 2 ? shaderPaths[2] : "");
    }
    for (const std::string& name : trackNames)
        addTrack(name);
    lookUpLocations();
}

void Scene::addTrack(const std::string& name)
{
    if (std::find(trackNames.begin(), trackNames.end(), name) != trackNames.end())
        return;
    trackNames.push_back(name);
    uniformNames.push_back(uniformNameOf(name));
    tracks.push_back(sync_get_track(device, name.c_str()));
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
            glUniform1f(uniformLocations[i],
                        sync_key_count(tracks[i]) > 0 ? static_cast<float>(sync_get_val(tracks[i], row))
                                                      : initialValue(uniformLocations[i]));
}

float Scene::initialValue(GLint location) const
{
    const auto found = initialValues.find(location);
    return found == initialValues.end() ? 0.0f : found->second;
}

bool Scene::reload()
{
    if (!program || !program->reload())
        return false;
    // A uniform the saved shader added is a track from now on; one it took
    // away keeps its track, which simply drives nothing.
    if (!group.empty())
        for (const std::string& name : tracksFromShader(group, fragmentPath, fed))
            addTrack(name);
    lookUpLocations();
    return true;
}

void Scene::lookUpLocations()
{
    uniformLocations.clear();
    for (const std::string& name : uniformNames)
        uniformLocations.push_back(getULoc(name));

    // Read right after the build, before anything is set: each plain float
    // uniform as the source initialises it.
    initialValues.clear();
    if (!isBuilt())
        return;
    const GLuint id = program->id();
    GLint count = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    for (GLint index = 0; index < count; ++index) {
        GLchar name[256];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(id, static_cast<GLuint>(index), sizeof name, nullptr, &size, &type, name);
        const GLint location = glGetUniformLocation(id, name);
        if (type != GL_FLOAT || size != 1 || location == -1)
            continue;
        GLfloat value = 0.0f;
        glGetUniformfv(id, location, &value);
        initialValues[location] = value;
    }
}
