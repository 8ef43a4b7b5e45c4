#include "bookmarks.h"

#include <sstream>

#include "replaceFile.h"
#include "report.h"
#include "textInput.h"
#include "wholeFile.h"

Bookmarks::Bookmarks(std::string path) : file(std::move(path))
{
    read();
}

void Bookmarks::read()
{
    const Result<std::vector<std::string>> lines = readSmallFileLines(file);
    if (!lines) {
        // The reason names the file already, so the line carries no place.
        report(Severity::warning, "", lines.error().reason);
        unreadable = true;
        return;
    }
    int firstOther = 0;
    int lineNumber = 0;
    for (const std::string& line : *lines) {
        ++lineNumber;
        if (line.empty())
            continue;
        if (const Result<int32_t> row = parseRow(line)) {
            rows.insert(*row);
            continue;
        }
        if (otherLines.empty())
            firstOther = lineNumber;
        otherLines.push_back(line);
    }
    if (otherLines.empty())
        return;
    std::string text = "not a row, kept as it is";
    if (otherLines.size() > 1)
        text += " (and " + std::to_string(otherLines.size() - 1) + " more lines)";
    // A warning about a file the person wrote: the editor's sink holds it on
    // the message line until a key, as a problem found before anyone looks.
    report({Severity::warning, "", text, SourcePlace{file, firstOther, 1}});
}

Result<> Bookmarks::write() const
{
    // Whatever is there was never read, so writing would lose it.
    if (unreadable)
        return failed("bookmarks not saved: " + file + " could not be read");
    std::ostringstream text;
    for (int32_t row : rows)
        text << row << '\n';
    for (const std::string& line : otherLines)
        text << line << '\n';
    return replaceFile(file, text.str());
}

void Bookmarks::toggle(int32_t row)
{
    bool added = rows.insert(row).second;
    if (!added)
        rows.erase(row);
    if (const Result<> written = write(); !written)
        report(Severity::warning, "", written.error().reason);
    else
        report(Severity::notice, "",
               std::string(added ? "bookmark at row " : "removed the bookmark at row ") + std::to_string(row));
}

std::optional<int32_t> Bookmarks::next(int32_t row) const
{
    auto after = rows.upper_bound(row);
    if (after == rows.end())
        return std::nullopt;
    return *after;
}

std::optional<int32_t> Bookmarks::previous(int32_t row) const
{
    // With 10 and 20 marked, previous(20) finds 20 and steps back to 10. An empty set ends at
    // begin() too.
    auto at = rows.lower_bound(row);
    if (at == rows.begin())
        return std::nullopt;
    return *std::prev(at);
}
