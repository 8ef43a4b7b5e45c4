/*
 * Turns two raw byte streams into one bounded list of classified lines. append() collects bytes in
 * a pending line for each stream, so interleaved output and errors do not mix within a line.
 * finishLine() closes such a line and picks its kind, and push() stores it, as it does for notes,
 * and keeps the scrolled view in step.
 */
#include "outputLog.h"

#include <algorithm>
#include <cctype>

namespace {
// Words of the runner's failure reports ("[shader] Unable to compile",
// "Error linking", "failed to connect") and of the driver's compile logs.
constexpr const char* TROUBLE_WORDS[] = {"error", "fail", "unable", "cannot"};

bool containsNoCase(const std::string& text, const char* word)
{
    // std::tolower is undefined for negative values other than EOF, so the char goes through
    // unsigned char first.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    std::string needle(word);
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })
        != text.end();
}

bool reportsTrouble(const std::string& text)
{
    for (const char* word : TROUBLE_WORDS) {
        if (containsNoCase(text, word))
            return true;
    }
    return false;
}
}

void OutputLog::append(Stream stream, const char* bytes, size_t count)
{
    Pending& line = pending[static_cast<int>(stream)];
    for (size_t i = 0; i < count; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            finishLine(stream);
            continue;
        }
        if (c == '\r')
            continue;
        // The rest of the line is dropped and only remembered as cut, so the mark is added once,
        // at its end.
        if (line.text.size() >= LONGEST_LINE) {
            line.cut = true;
            continue;
        }
        line.text.push_back(c == '\t' ? ' ' : (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c));
    }
}

void OutputLog::finishLine(Stream stream)
{
    Pending& line = pending[static_cast<int>(stream)];
    std::string text = std::move(line.text);
    if (line.cut)
        text += CUT_MARK;
    // Resets the moved-from text and the cut flag together for the stream's next line.
    line = Pending{};
    // A shader report names the file first; standard error and words of
    // failure mark what went wrong.
    Kind kind = Kind::Plain;
    // Tested first, so an "In file" line is a location even when it came from standard error.
    if (text.find("In file") != std::string::npos)
        kind = Kind::Location;
    else if (stream == Stream::Err || reportsTrouble(text))
        kind = Kind::Error;
    push(std::move(text), kind);
}

void OutputLog::flush()
{
    for (Stream stream : {Stream::Out, Stream::Err}) {
        const Pending& line = pending[static_cast<int>(stream)];
        if (!line.text.empty() || line.cut)
            finishLine(stream);
    }
}

void OutputLog::note(std::string text)
{
    push(std::move(text), Kind::Note);
}

void OutputLog::push(std::string text, Kind kind)
{
    if (lines.size() == KEPT_LINES)
        lines.pop_front();
    lines.push_back({std::move(text), kind});
    // The offset counts from the newest line, so one more line turns 5 into 6. With 1000 lines
    // kept it stops at 999, the oldest line.
    if (back > 0)
        back = std::min(back + 1, lines.size() - 1);
}

void OutputLog::moveView(long delta)
{
    long limit = lines.empty() ? 0 : static_cast<long>(lines.size()) - 1;
    back = static_cast<size_t>(std::clamp(static_cast<long>(back) + delta, 0L, limit));
}
