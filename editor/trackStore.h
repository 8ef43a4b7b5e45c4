#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "result.h"
#include "sync.h"

// The editor's tracks, kept in a sync device that never connects anywhere:
// a track is read from the same .track file the runner would read (same base
// name, same file-name encoding) the first time a demo asks for it, and
// saving writes the same files the runner writes. Indices are the device's
// creation order, which is also the order of the editor's columns.
class TrackStore {
public:
    explicit TrackStore(const std::string& baseName);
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
    // The index of the named track, read from its file when it is new; it
    // fails when the track cannot be created or its file name would be
    // longer than LONGEST_FILE_NAME.
    Result<int> request(const std::string& name);
    int count() const;
    const sync_track& track(int index) const;
    std::optional<sync_key> keyAt(int index, int32_t row) const;
    // The value the demo computes at the row, for the dimmed lines between keys.
    double valueAt(int index, int32_t row) const;

    Result<> setKey(int index, const sync_key& key);
    // Only called for a row that holds a key.
    bool deleteKey(int index, int32_t row);

    // A save writes every track's file, each replaced atomically and its
    // replaced file kept as .bak when it held keys, one failure not stopping
    // the others. It is written a few files at a time (saveSome), between
    // keys, since a file costs an fsync and a folder may hold thousands. It
    // writes every track as it stood when the save began: a track edited
    // meanwhile has its keys of that moment kept for the save, so no file
    // ever holds half of an edit.
    void beginSave();
    bool saving() const { return saveNext < saveTotal; }
    // Writes the next files until `deadline` has passed, at least one.
    void saveSome(std::chrono::steady_clock::time_point deadline);
    int savedFiles() const { return saveNext; }
    int filesToSave() const { return saveTotal; }
    // Files of the last save that could not be written (each said why).
    int saveFailures() const { return failures; }

private:
    size_t fileNameLength(const std::string& name) const;
    // Before a track changes during a save that has yet to write it.
    void keepForSave(int index);

    sync_device* device;
    bool foundFiles = false;
    int saveNext = 0;
    int saveTotal = 0;
    int failures = 0;
    std::unordered_map<int, std::vector<sync_key>> keysAtSave;
};
