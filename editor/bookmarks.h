#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "result.h"

// Rows the author marked to come back to, kept in a small text file beside
// the track files (one row number a line) so they survive a restart. Every
// toggle rewrites the file at once, replacing it whole, so a crash never
// loses more than the last toggle. A file that cannot be written is
// reported; the bookmarks stay in memory. Lines that are not a
// row (a note a person added, a merge gone wrong) are the author's too: they
// are written back as they are, after the rows. One thread.
class Bookmarks {
public:
    // Reads the file when it exists; lines that are not a row are reported,
    // with where the first one is, until the next key. A file that is there
    // but cannot be read (a pipe, a device, too large) is reported and then
    // never written over: the bookmarks of this run stay in memory.
    explicit Bookmarks(std::string path);

    const std::string& path() const { return file; }
    bool has(int32_t row) const { return rows.count(row) != 0; }
    // Adds or removes the bookmark at the row and writes the file.
    void toggle(int32_t row);
    std::optional<int32_t> next(int32_t row) const;
    std::optional<int32_t> previous(int32_t row) const;

private:
    void read();
    Result<> write() const;

    std::string file;
    std::set<int32_t> rows;
    std::vector<std::string> otherLines;  // in the file's order
    bool unreadable = false;  // there but not read (a pipe, too large): never written over
};
