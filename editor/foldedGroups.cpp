/*
 * Loads a set of names from a file, one a line, and writes the set back only when it differs.
 */
#include "foldedGroups.h"

#include <fstream>

#include "wholeFile.h"

FoldedGroups::FoldedGroups(std::string path, Messages& messages) : file(std::move(path)), messages(messages)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            kept.insert(line);
    }
}

void FoldedGroups::save(const std::set<std::string>& names)
{
    std::set<std::string> storable;
    for (const std::string& name : names) {
        if (name.find_first_of("\n\r") == std::string::npos)
            storable.insert(name);
    }
    if (storable == kept)
        return;
    std::string text;
    for (const std::string& name : storable)
        text += name + "\n";
    // `kept` follows the file: after a failed write it stays as it was, so the next save() tries
    // again.
    if (replaceWholeFile(file, text, messages))
        kept = std::move(storable);
}
