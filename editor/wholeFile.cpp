#include "wholeFile.h"

#include <cerrno>
#include <cstring>

#include "messages.h"
#include "regularFile.h"
#include "replaceFile.h"

namespace {
// A bookmark or a folded group is a short line: a million bytes is far more
// than any such file, and keeps a link to a device from filling the memory.
constexpr std::size_t MOST_SMALL_FILE_BYTES = 1 << 20;
}

bool replaceWholeFile(const std::string& path, const std::string& text, Messages& messages)
{
    const std::string why = replaceFile(path, text);
    if (!why.empty())
        messages.report(why);
    return why.empty();
}

std::optional<std::vector<std::string>> readSmallFileLines(const std::string& path, Messages& messages)
{
    std::string text;
    const std::string why = readRegularFile(path, MOST_SMALL_FILE_BYTES, text);
    if (why == std::strerror(ENOENT))
        return std::vector<std::string>{};
    if (!why.empty()) {
        messages.reportUntilKey("cannot read " + path + ": " + why + "; it is left as it is");
        return std::nullopt;
    }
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
