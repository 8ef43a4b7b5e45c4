#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
// Constant-initialised, so a report made while other statics are built or
// torn down still finds them.
std::mutex sinkLock;
// The program's name, as setReportProgram left it; empty in the runner. A
// fixed buffer, so it too is there before and after every other static.
char programName[64] = {};

std::string_view program()
{
    return programName;
}

// The default sink's progress line: what it shows now, and whether a
// terminal's line holds it. Guarded by sinkLock, as the sink is.
std::string transientText;
bool transientOpen = false;

// "\r" and "erase to the end of the line" rewrite a terminal's line in place.
constexpr std::string_view ERASE_LINE = "\r\033[K";

void write(std::FILE* out, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), out);
}

std::FILE* streamOf(Severity severity)
{
    switch (severity) {
    case Severity::notice:
        return stdout;
    case Severity::warning:
        return program().empty() ? stdout : stderr;
    case Severity::error:
    case Severity::progress:
        break;
    }
    return stderr;
}

// The transient line goes to standard error, beside the program's errors; on
// a terminal it stays open for the next one to overwrite, in a log each is a
// plain line.
void printTransient(const Report& line)
{
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (line.text.empty()) {
        if (transientOpen)
            write(stderr, "\n");
        transientOpen = false;
        transientText.clear();
    } else if (terminal) {
        transientText = formatLine(line);
        write(stderr, ERASE_LINE);
        write(stderr, transientText);
        transientOpen = true;
    } else {
        write(stderr, formatLine(line) + "\n");
    }
    std::fflush(stderr);
}

void printLine(void*, const Report& line)
{
    if (line.transient) {
        printTransient(line);
        return;
    }
    // Another line is drawn above the progress line, which comes back under it.
    if (transientOpen) {
        write(stderr, ERASE_LINE);
        std::fflush(stderr);
    }
    std::FILE* out = streamOf(line.severity);
    write(out, formatLine(line) + "\n");
    std::fflush(out);
    if (transientOpen) {
        write(stderr, ERASE_LINE);
        write(stderr, transientText);
        std::fflush(stderr);
    }
}

ReportSink sink = printLine;
void* sinkData = nullptr;
}

void setReportSink(ReportSink newSink, void* data)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    sink = newSink ? newSink : printLine;
    sinkData = newSink ? data : nullptr;
}

void setReportProgram(std::string_view name)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    const size_t length = std::min(name.size(), sizeof programName - 1);
    name.copy(programName, length);
    programName[length] = '\0';
}

std::string formatLine(const Report& line)
{
    std::string text;
    if (!line.tag.empty() && line.tag == program())
        text.append(line.tag).append(": ");
    else if (!line.tag.empty())
        text.append("[").append(line.tag).append("] ");
    if (const std::string place = placeText(line.place); !place.empty())
        text.append(place).append(": ");
    return text.append(line.text);
}

void report(const Report& line)
{
    // One hold for the whole text: the lines of one report stay together.
    std::lock_guard<std::mutex> hold(sinkLock);
    Report part = line;
    std::string_view rest = line.text;
    for (;;) {
        const size_t end = rest.find('\n');
        part.text = rest.substr(0, end);
        sink(sinkData, part);
        if (end == std::string_view::npos)
            return;
        rest.remove_prefix(end + 1);
    }
}

void report(Severity severity, std::string_view tag, std::string_view text)
{
    report(Report{severity, tag, text, {}, false});
}
