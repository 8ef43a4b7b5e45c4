// Reads arbitrary bytes as a demo's kelvane.toml. Whatever they hold, the
// reader must end without fault and either accept a project that holds
// together (a tempo and grid in range, at least one scene, every track named
// once) or refuse with one line in the compilers' form that leaves the
// project as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "project.h"

namespace {
const std::string PATH = "demo/kelvane.toml";

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "project file fuzzer: %s\n", what);
        std::abort();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Result<Project> read = parseProject(text, PATH);
    if (!read) {
        const Failure& problem = read.error();
        check(problem.place.file == PATH, "a refusal does not name the file");
        check(problem.place.line >= 1 && problem.place.column >= 1, "a refusal does not name its line and column");
        check(problem.reason.find('\n') == std::string::npos, "a refusal spans several lines");
        return 0;
    }
    const Project& project = *read;
    check(!project.scenes.empty(), "a project without a scene was accepted");
    check(project.beatsPerMinute >= 1.0 && project.beatsPerMinute <= 1000.0, "a tempo out of range was accepted");
    check(project.rowsPerBeat >= 1 && project.rowsPerBeat <= 256, "rows per beat out of range were accepted");
    check(project.rowRate() >= 1, "the clock counts no rows");
    const std::vector<std::string> names = project.trackNames();
    check(std::set<std::string>(names.begin(), names.end()).size() == names.size(), "a track is registered twice");
    for (const SceneDefinition& scene : project.scenes)
        check(!scene.fragmentShader.empty(), "a scene without a shader was accepted");
    return 0;
}
