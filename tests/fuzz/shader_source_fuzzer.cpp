// Assembles a shader stage from files the input describes, then maps compile
// logs back through the assembled text. The input is split at NUL bytes: the
// first piece is a compile log, the others are the files "s/a", "s/b", ...,
// and the stage is "s/a". Whatever the files hold, the assembly must end, and
// every line of the assembled text must map back to the file and line it
// came from (unless a file writes a marker line of its own, which the mapping
// follows by design). An arbitrary log must map without fault.
#include "shaderSource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr std::string_view MARKER = "// File: ";
constexpr std::string_view INCLUDE = "#include ";
// Beyond these the checks cost more than they find: a file that includes
// another many times over, a few levels deep, assembles into gigabytes.
constexpr size_t LARGEST_ASSEMBLY = 1 << 20;
constexpr size_t LINES_CHECKED = 400;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "shader source fuzzer: %s\n", what);
        std::abort();
    }
}

std::vector<std::string> split(std::string_view text, char at)
{
    std::vector<std::string> pieces;
    for (;;) {
        size_t end = text.find(at);
        pieces.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

// Lines as the assembly splits them: a final "\n" starts no further line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines = split(text, '\n');
    if (!text.empty() && text.back() == '\n')
        lines.pop_back();
    if (text.empty())
        lines.clear();
    return lines;
}

bool isInclude(const std::string& line)
{
    return line.size() >= INCLUDE.size() + 2 && line.starts_with(INCLUDE);
}

using Files = std::map<std::string, std::string>;

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The size the assembly would reach, counted without building it; a file
// already being expanded counts nothing, as the assembly stops there.
size_t expandedSize(const Files& files, const std::string& path, std::map<std::string, size_t>& known,
                    std::vector<std::string>& open)
{
    auto file = files.find(path);
    if (file == files.end())
        return 0;
    if (auto it = known.find(path); it != known.end())
        return it->second;
    for (const std::string& being : open)
        if (being == path)
            return 0;
    open.push_back(path);
    size_t size = file->second.size() + 2 * (MARKER.size() + path.size() + 1);
    for (const std::string& line : linesOf(file->second)) {
        if (!isInclude(line))
            continue;
        std::string name = line.substr(INCLUDE.size() + 1, line.size() - INCLUDE.size() - 2);
        size += expandedSize(files, directoryOf(path) + name, known, open);
        if (size > LARGEST_ASSEMBLY)
            break;
    }
    open.pop_back();
    known[path] = size;
    return size;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces = split(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
    if (pieces.size() < 2 || pieces.size() > 27)
        return 0;
    Files files;
    for (size_t i = 1; i < pieces.size(); ++i)
        files["s/" + std::string(1, char('a' + i - 1))] = pieces[i];
    std::map<std::string, size_t> known;
    std::vector<std::string> open;
    if (expandedSize(files, "s/a", known, open) > LARGEST_ASSEMBLY)
        return 0;

    auto read = [&](const std::string& path) -> Result<ShaderFile> {
        auto file = files.find(path);
        if (file == files.end())
            return failed("");
        return ShaderFile{file->second, path};
    };
    const std::string assembled = assembleShaderSource("s/a", read);

    const std::string& log = pieces[0];
    std::vector<std::string> printed = mapShaderLog(log, assembled);
    check(printed.size() >= linesOf(log).size() + 1 && printed.back().empty(), "the mapped log lost lines");
    if (assembled.empty())
        return 0;

    for (const auto& [path, text] : files)
        for (const std::string& line : linesOf(text))
            if (line.starts_with(MARKER))
                return 0;

    const std::vector<std::string> lines = linesOf(assembled);
    check(lines.front() == std::string(MARKER) + "s/a" && lines.back() == lines.front(), "no markers around the stage");
    for (size_t n = 1; n <= lines.size() && n <= LINES_CHECKED; ++n) {
        const std::string& line = lines[n - 1];
        if (line.starts_with(MARKER))
            continue;
        std::vector<std::string> mapped = mapShaderLog("ERROR: 0:" + std::to_string(n) + ": x", assembled);
        check(mapped.size() == 4 && mapped[1].starts_with("In file ") && mapped[2].starts_with("ERROR: 0:"),
              "a line of the assembled text maps to no file");
        const std::string path = mapped[1].substr(8);
        auto file = files.find(path);
        check(file != files.end(), "mapped to a file that was never read");
        const std::vector<std::string> fileLines = linesOf(file->second);
        size_t local = std::strtoul(mapped[2].c_str() + 9, nullptr, 10);
        check(local >= 1 && local <= fileLines.size(), "mapped past the end of its file");
        const std::string& original = fileLines[local - 1];
        check(original == line || (line.empty() && isInclude(original)), "mapped to another line than its own");
    }
    return 0;
}
