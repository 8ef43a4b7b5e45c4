#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "sync.h"

class Messages;

// The editor's tracks, kept in a sync device that never connects anywhere:
// a track is read from the same .track file the runner would read (same base
// name, same file-name encoding) the first time a demo asks for it, and
// saving writes the same files the runner writes. Indices are the device's
// creation order, which is also the order of the editor's columns.
class TrackStore {
public:
    TrackStore(const std::string& baseName, Messages& messages);
    ~TrackStore();
    TrackStore(const TrackStore&) = delete;
    TrackStore& operator=(const TrackStore&) = delete;

    // The longest track file name kept: the file system's limit (255 bytes),
    // less the ".bak" of the copy a save keeps.
    static constexpr size_t LONGEST_FILE_NAME = NAME_MAX - 4;

    bool ok() const { return device != nullptr; }
    // The base name as it appears in the file names.
    std::string fileBase() const;
    // Whether the working directory held any track file of this base name
    // when the store was made, or has since been saved into. A demo takes its
    // keys from the editor, so an editor started in the wrong folder would
    // empty the demo's tracks: the screen warns while this is false.
    bool filesFound() const { return foundFiles; }
    // The index of the named track, read from its file when it is new; -1
    // (with a message) when it cannot be created or its file name would be
    // longer than LONGEST_FILE_NAME.
    int request(const std::string& name);
    int count() const;
    const sync_track& track(int index) const;
    std::optional<sync_key> keyAt(int index, int32_t row) const;
    // The value the demo computes at the row, for the dimmed lines between keys.
    double valueAt(int index, int32_t row) const;

    bool setKey(int index, const sync_key& key);
    // Only called for a row that holds a key.
    bool deleteKey(int index, int32_t row);
    // Writes every track's file, each replaced atomically, keeping the
    // replaced file as .bak when it held keys; false when any failed.
    bool save();

private:
    size_t fileNameLength(const std::string& name) const;

    Messages& messages;
    sync_device* device;
    bool foundFiles = false;
};
