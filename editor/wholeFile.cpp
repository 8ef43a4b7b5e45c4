#include "wholeFile.h"

#include <cerrno>
#include <cstring>

#include "regularFile.h"

namespace {
// A bookmark or a folded group is a short line: a million bytes is far more
// than any such file, and keeps a link to a device from filling the memory.
constexpr std::size_t MOST_SMALL_FILE_BYTES = 1 << 20;
}

Result<std::vector<std::string>> readSmallFileLines(const std::string& path)
{
    const Result<std::string> read = readRegularFile(path, MOST_SMALL_FILE_BYTES);
    if (!read && read.error().reason == std::strerror(ENOENT))
        return std::vector<std::string>{};
    if (!read)
        return failed("cannot read " + path + ": " + read.error().reason + "; it is left as it is");
    const std::string& text = *read;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
