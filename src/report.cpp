#include "report.h"

#include <cstdio>
#include <mutex>

namespace {
void printLine(void*, ReportLevel level, std::string_view line)
{
    std::FILE* out = level == ReportLevel::notice ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// Constant-initialised, so a report made while other statics are built or
// torn down still finds them.
std::mutex sinkLock;
ReportSink sink = printLine;
void* sinkData = nullptr;
}

void setReportSink(ReportSink newSink, void* data)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    sink = newSink ? newSink : printLine;
    sinkData = newSink ? data : nullptr;
}

void report(ReportLevel level, std::string_view text)
{
    // One hold for the whole text: the lines of one report stay together.
    std::lock_guard<std::mutex> hold(sinkLock);
    for (;;) {
        const size_t end = text.find('\n');
        sink(sinkData, level, text.substr(0, end));
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}
