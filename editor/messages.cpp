/*
 * Keeps a bounded list of lines, newest last, plus at most one held line, which latest() prefers
 * to the list until keyPressed() clears it.
 */
#include "messages.h"

void Messages::report(std::string line)
{
    if (lines.size() == KEPT_LINES)
        lines.pop_front();
    lines.push_back(std::move(line));
}

void Messages::sink(void* messages, const Report& line)
{
    Messages& shown = *static_cast<Messages*>(messages);
    if (line.severity == Severity::error || line.severity == Severity::warning)
        shown.reportUntilKey(formatLine(line));
    else
        shown.report(formatLine(line));
}

void Messages::reportUntilKey(std::string line)
{
    // The list takes a copy before the line is moved, so contains() still finds it after the hold
    // ends.
    report(line);
    held = std::move(line);
}

const std::string& Messages::latest() const
{
    static const std::string none;
    if (held)
        return *held;
    return lines.empty() ? none : lines.back();
}

bool Messages::contains(const std::string& text) const
{
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}
