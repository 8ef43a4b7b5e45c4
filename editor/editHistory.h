#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sync.h"

// One key's change: what stood at the row before and after (nullopt: no key).
struct KeyChange {
    int track;
    int32_t row;
    std::optional<sync_key> before;
    std::optional<sync_key> after;
};

// One user action, undone and redone as a whole (a paste is one edit).
using Edit = std::vector<KeyChange>;

// Undo and redo of key edits, and whether the tracks differ from the last
// save. undo() and redo() give the changes to apply, in order, each ending in
// its `after`.
class EditHistory {
public:
    void record(Edit edit);
    std::optional<Edit> undo();
    std::optional<Edit> redo();
    void markSaved() { savedPosition = position; }
    bool unsaved() const { return savedPosition != position; }

private:
    std::vector<Edit> edits;
    size_t position = 0;  // edits before this are applied, the rest can be redone
    // Unset when the saved state was dropped from the redo side and can no longer be reached.
    std::optional<size_t> savedPosition = 0;
};
