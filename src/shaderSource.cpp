#include "shaderSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "regularFile.h"
#include "report.h"

namespace {
constexpr std::string_view FILE_MARKER = "// File: ";
constexpr std::string_view INCLUDE_PREFIX = "#include ";
// "#include " plus one delimiter on each side of a name of at least one character.
constexpr size_t SHORTEST_INCLUDE_LINE = INCLUDE_PREFIX.size() + 2;

// Lines end at "\n", which is not part of them; a last line without one still
// counts, and a final "\n" does not start another line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isIncludeLine(std::string_view line)
{
    return line.size() >= SHORTEST_INCLUDE_LINE && line.starts_with(INCLUDE_PREFIX);
}

// One delimiter on each side is dropped unexamined, so "name" and <name> read alike.
std::string_view includedName(std::string_view includeLine)
{
    return includeLine.substr(INCLUDE_PREFIX.size() + 1, includeLine.size() - SHORTEST_INCLUDE_LINE);
}

std::string markerLine(const std::string& path)
{
    return std::string(FILE_MARKER) + path + "\n";
}

// Where a compiler log line keeps the number of the source line it is about.
struct LineNumberField {
    size_t begin;
    size_t end;
    unsigned long number;
};

// A log line form: prefix, line number, then either afterLine directly or
// afterLine, a column number and afterColumn.
struct LogForm {
    std::string_view prefix;
    std::string_view afterLine;
    std::string_view afterColumn;  // empty when the form has no column
};

constexpr LogForm LOG_FORMS[] = {
    {"ERROR: 0:", ": ", ""},
    {"WARNING: 0:", ": ", ""},
    {"0:", "(", "): "},  // Mesa
    {"0(", ") : ", ""},  // NVIDIA
};

size_t digitsAt(std::string_view text, size_t position)
{
    size_t end = position;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - position;
}

std::optional<LineNumberField> matchForm(std::string_view line, const LogForm& form)
{
    if (!line.starts_with(form.prefix))
        return std::nullopt;
    size_t begin = form.prefix.size();
    size_t end = begin + digitsAt(line, begin);
    if (end == begin || line.substr(end, form.afterLine.size()) != form.afterLine)
        return std::nullopt;
    if (!form.afterColumn.empty()) {
        size_t columnBegin = end + form.afterLine.size();
        size_t columnEnd = columnBegin + digitsAt(line, columnBegin);
        if (columnEnd == columnBegin || line.substr(columnEnd, form.afterColumn.size()) != form.afterColumn)
            return std::nullopt;
    }
    unsigned long number = 0;
    if (std::from_chars(line.data() + begin, line.data() + end, number).ec != std::errc())
        return std::nullopt;
    return LineNumberField{begin, end, number};
}

std::optional<LineNumberField> findLineNumber(std::string_view line)
{
    for (const LogForm& form : LOG_FORMS)
        if (auto field = matchForm(line, form))
            return field;
    return std::nullopt;
}

struct LogPlace {
    std::string_view path;
    size_t line;
};

// Follows the marker lines through the first lineCount lines of the assembled
// text: an opening marker starts counting in its file, the matching closing
// marker returns to the including file. A count that runs onto the closing
// marker that ends the text, or past it, is the last line of the file that
// marker closes: a compiler that meets the end of the text too early points
// there. Nothing when no file is open there.
std::optional<LogPlace> placeOf(const std::vector<std::string_view>& sourceLines, unsigned long lineCount)
{
    std::vector<std::string_view> paths;
    std::vector<size_t> counts;
    std::optional<LogPlace> lastClosed;
    size_t available = std::min<size_t>(lineCount, sourceLines.size());
    for (size_t i = 0; i < available; ++i) {
        std::string_view line = sourceLines[i];
        lastClosed.reset();
        if (line.starts_with(FILE_MARKER)) {
            std::string_view path = line.substr(FILE_MARKER.size());
            if (!paths.empty() && paths.back() == path) {
                lastClosed = LogPlace{paths.back(), counts.back()};
                paths.pop_back();
                counts.pop_back();
            } else {
                paths.push_back(path);
                counts.push_back(0);
            }
        } else if (counts.empty()) {
            return std::nullopt;
        } else {
            ++counts.back();
        }
    }
    const bool textEnds = available == sourceLines.size() && paths.empty();
    if (textEnds && lastClosed && lastClosed->line > 0)
        return lastClosed;
    if (available < lineCount || paths.empty())
        return std::nullopt;
    return LogPlace{paths.back(), counts.back()};
}
}

// The file's text between two marker lines naming it, each include line
// replaced by the included file's assembled text plus an empty line that
// stands in for the include line, so the including file's lines keep their
// numbers. "" when any file cannot be read or includes itself.
static std::string assembleFile(const std::string& path, const ReadShaderFile& read,
                                std::vector<std::string>& includeChain, bool reportProblems)
{
    const Result<ShaderFile> file = read(path);
    if (!file) {
        const std::string& why = file.error().reason;
        if (reportProblems)
            report(Severity::warning, "", "Unable to open file " + path + (why.empty() ? "" : ": " + why));
        return "";
    }
    const std::string& text = file->text;
    const std::string& identity = file->identity;
    if (std::find(includeChain.begin(), includeChain.end(), identity) != includeChain.end()) {
        if (reportProblems)
            report(Severity::warning, "shader", "include cycle at " + path);
        return "";
    }

    includeChain.push_back(identity);
    std::string directory = directoryOf(path);
    std::string out = markerLine(path);
    for (std::string_view line : splitLines(text)) {
        if (isIncludeLine(line)) {
            std::string included
                = assembleFile(directory + std::string(includedName(line)), read, includeChain, reportProblems);
            if (included.empty())
                return "";
            out += included;
        } else {
            out += line;
        }
        out += '\n';
    }
    includeChain.pop_back();
    out += markerLine(path);
    return out;
}

Result<ShaderFile> readShaderFile(const std::string& path)
{
    struct stat status {};
    Result<std::string> read = readRegularFile(path, MOST_SHADER_FILE_BYTES, &status);
    if (!read)
        return failed(read.error());
    return ShaderFile{std::move(*read), std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)};
}

std::string assembleShaderSource(const std::string& path, const ReadShaderFile& read, bool reportProblems)
{
    std::vector<std::string> includeChain;
    return assembleFile(path, read, includeChain, reportProblems);
}

std::vector<std::string> mapShaderLog(const std::string& log, const std::string& assembledSource)
{
    std::vector<std::string_view> sourceLines = splitLines(assembledSource);
    std::vector<std::string> printed;
    std::string lastFile;
    for (std::string_view logLine : splitLines(log)) {
        std::string line(logLine);
        std::optional<LineNumberField> field = findLineNumber(logLine);
        std::optional<LogPlace> place = field ? placeOf(sourceLines, field->number) : std::nullopt;
        if (place) {
            if (lastFile.empty() || lastFile != place->path) {
                lastFile = place->path;
                printed.emplace_back();
                printed.push_back("In file " + lastFile);
            }
            line.replace(field->begin, field->end - field->begin, std::to_string(place->line));
        }
        printed.push_back(std::move(line));
    }
    printed.emplace_back();
    return printed;
}
