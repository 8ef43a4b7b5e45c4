#include "foldedGroups.h"

#include "replaceFile.h"
#include "report.h"
#include "wholeFile.h"

FoldedGroups::FoldedGroups(std::string path) : file(std::move(path))
{
    const Result<std::vector<std::string>> lines = readSmallFileLines(file);
    if (!lines) {
        // The reason names the file already, so the line carries no place.
        report(Severity::warning, "", lines.error().reason);
        unreadable = true;
        return;
    }
    for (const std::string& line : *lines) {
        // A file saved with CRLF line ends names the groups without the CR;
        // the line itself is written back as it was.
        const std::string name = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
        if (name.empty())
            continue;
        kept.insert(name);
        if (name != line)
            asRead[name] = line;
    }
}

bool FoldedGroups::storable(const std::string& name) const
{
    // A line end inside a name would split it; a CR at its end would be read
    // back as a CRLF line end, unless the line came from the file so.
    return name.find('\n') == std::string::npos && (!name.ends_with('\r') || asRead.count(name));
}

void FoldedGroups::save(const std::set<std::string>& names)
{
    if (unreadable)
        return;
    std::set<std::string> toKeep;
    for (const std::string& name : names) {
        if (storable(name))
            toKeep.insert(name);
    }
    if (toKeep == kept)
        return;
    std::string text;
    for (const std::string& name : toKeep) {
        const auto line = asRead.find(name);
        text += (line == asRead.end() ? name : line->second) + "\n";
    }
    if (const Result<> written = replaceFile(file, text); !written)
        report(Severity::warning, "", written.error().reason);
    else
        kept = std::move(toKeep);
}
