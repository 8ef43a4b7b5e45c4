#pragma once

#include <map>
#include <set>
#include <string>

// The groups the author folded, kept in a small text file beside the
// bookmarks (one group name a line), so the columns come back as they were
// left. The file is replaced whole whenever the folding changes; one that
// cannot be written is reported and the folding stays in memory.
class FoldedGroups {
public:
    // Reads the file when it exists; a CRLF line names the group without
    // its CR. A file that is there but cannot be read (a pipe, too large) is
    // reported and never written over.
    explicit FoldedGroups(std::string path);

    const std::string& path() const { return file; }
    const std::set<std::string>& names() const { return kept; }
    // Writes the names when they differ from what the file holds. A name with
    // a line end cannot be a line of its own, so it folds for this run only;
    // a line read from the file (names of groups with no track yet among
    // them) is written back as it was.
    void save(const std::set<std::string>& names);

private:
    bool storable(const std::string& name) const;

    std::string file;
    std::set<std::string> kept;
    std::map<std::string, std::string> asRead;  // name -> its line, where the two differ
    bool unreadable = false;
};
