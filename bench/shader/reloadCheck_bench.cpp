/*
 * Measures what reload() costs on a ShaderProgram whose files stay untouched, for three different
 * include counts. Each run writes a vertex shader and a fragment shader with that many includes
 * into a fresh temporary directory, constructs the program outside the timed loop, and removes the
 * directory at the end.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "glWindow.h"
#include "report.h"
#include "shaderProgram.h"

// What the half-second change check costs when nothing changed, by the number
// of files a program watches: the runner makes it for two programs per check.
namespace {
void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

void dropLine(void*, const Report&) {}

void UnchangedCheck(benchmark::State& state)
{
    GlWindow window;
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so dir may be taken from it only afterwards.
    // The window is tested first, so a missing context leaves no directory behind.
    if (!window.ok() || !mkdtemp(pattern.data())) {
        state.SkipWithError("no OpenGL context or no temporary directory");
        return;
    }
    const std::filesystem::path dir = pattern;
    const auto includes = state.range(0);
    std::ostringstream fragment;
    fragment << "#version 410 core\nout vec4 c;\n";
    for (int64_t i = 0; i < includes; ++i) {
        std::string name = "part" + std::to_string(i) + ".glsl";
        writeText(dir / name, "float f" + std::to_string(i) + "() { return 1.0; }\n");
        fragment << "#include \"" << name << "\"\n";
    }
    fragment << "void main() { c = vec4(1.0); }\n";
    writeText(dir / "frag.glsl", fragment.str());
    writeText(dir / "vert.glsl",
              "#version 410 core\nlayout(location = 0) in vec3 p;\n"
              "void main() { gl_Position = vec4(p, 1.0); }\n");

    setReportSink(dropLine, nullptr);  // keep the build messages out of the table
    {
        // The inner scope destroys the program while the window still exists and before its files
        // are removed.
        ShaderProgram program((dir / "vert.glsl").string(), (dir / "frag.glsl").string(), "");
        for (auto _ : state)
            benchmark::DoNotOptimize(program.reload());
    }
    setReportSink(nullptr, nullptr);
    // The two shader files count as well: 4 includes make 6 watched files.
    const int64_t watched = includes + 2;
    state.counters["watched files"] = double(watched);
    // Rate and invert together give time per file: 1,000 iterations over 6 files in 3 ms show as
    // 0.5 µs.
    state.counters["per file"] = benchmark::Counter(double(state.iterations() * watched),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(dir);
}
}

BENCHMARK(UnchangedCheck)->Arg(0)->Arg(4)->Arg(32)->Unit(benchmark::kMicrosecond);
