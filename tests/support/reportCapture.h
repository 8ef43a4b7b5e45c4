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
    struct Line {
        ReportLevel level;
        std::string text;
        bool operator==(const Line&) const = default;
        // For a failed expectation: the level's name and the line.
        friend void PrintTo(const Line& line, std::ostream* out)
        {
            const char* names[] = {"notice", "progress", "error"};
            *out << names[static_cast<int>(line.level)] << " \"" << line.text << "\"";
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
    static void keep(void* data, ReportLevel level, std::string_view line)
    {
        static_cast<ReportCapture*>(data)->kept.push_back({level, std::string(line)});
    }

    std::vector<Line> kept;
};
