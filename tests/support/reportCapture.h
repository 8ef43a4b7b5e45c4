#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

// Every line reported while it lives, in place of the default sink; the
// default is back when it goes. Read it once the code under test is done
// reporting: a line from another thread is kept under the report lock only.
class ReportCapture {
public:
    // A line as the default sink would write it (its tag and place before
    // it), with how serious it is.
    struct Line {
        Severity severity;
        std::string text;
        bool operator==(const Line&) const = default;
        // For a failed expectation: the severity's name and the line.
        friend void PrintTo(const Line& line, std::ostream* out)
        {
            const char* names[] = {"error", "warning", "notice", "progress"};
            *out << names[static_cast<int>(line.severity)] << " \"" << line.text << "\"";
        }
    };

    ReportCapture() { setReportSink(keep, this); }
    ~ReportCapture() { setReportSink(nullptr, nullptr); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    const std::vector<Line>& reported() const { return kept; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> texts;
        for (const Line& line : kept)
            texts.push_back(line.text);
        return texts;
    }
    // The lines as the default sink would print them, one line end each.
    std::string text() const
    {
        std::string printed;
        for (const Line& line : kept)
            printed += line.text + "\n";
        return printed;
    }
    void clear() { kept.clear(); }

private:
    static void keep(void* data, const Report& line)
    {
        static_cast<ReportCapture*>(data)->kept.push_back({line.severity, formatLine(line)});
    }

    std::vector<Line> kept;
};
