#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report.h"

// Every line reported while it lives, in place of the default sink; the
// default is back when it goes.
class ReportCapture {
public:
    struct Line {
        ReportLevel level;
        std::string text;
        bool operator==(const Line&) const = default;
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
