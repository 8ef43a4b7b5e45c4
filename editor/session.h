#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <optional>
#include <vector>

#include "editHistory.h"
#include "editorLink.h"
#include "trackLayout.h"
#include "trackStore.h"

// A rectangle of cells: track positions (see TrackLayout) first..last, rows
// first..last, all inclusive.
struct Block {
    int firstTrack, lastTrack;
    int32_t firstRow, lastRow;
};

// Everything the editor does apart from drawing: the cursor, the key edits
// with undo and copy and paste, the transport, and keeping the demo in step.
// Every key change goes to the demo at once when it has asked for that track
// on the current connection; the others reach it when it asks.
class Session {
public:
    static constexpr int32_t LAST_ROW = INT32_MAX;

    Session(TrackStore& store, EditorLink& link);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Answers the demo: numbering and answering track requests, following rows.
    void handle(const std::vector<LinkEvent>& events);

    // The store's index of the cursor's track; on a folded group's column,
    // the track the cursor was on when it folded, or the group's first.
    int cursorTrack() const { return track; }
    int cursorPosition() const { return layout().positionOf(track); }
    int32_t cursorRow() const { return row; }
    // Moves are clamped to the tracks and to rows 0..LAST_ROW; a move of the
    // row tells the demo to follow. Tracks move by columns: a folded group is one.
    void moveRows(int64_t delta);
    void moveTracks(int delta);
    void goToRow(int32_t target);
    // The next key below the cursor on its track (direction > 0) or the
    // previous one above it; at either end of the track, or on an empty
    // track, the cursor stays and a message says why.
    void goToKey(int direction);

    // Takes in the tracks the store gained since the last look, however they came.
    const TrackLayout& layout() const
    {
        columns.update(store);
        return columns;
    }
    // Folds or unfolds the cursor's group, or every group.
    void toggleFold();
    void toggleFoldAll();
    void setFoldedGroups(std::set<std::string> names);
    // To the first track of the next group (direction > 0) or of the previous one.
    void goToGroup(int direction);
    // To the next track after the cursor, round to the first, whose name
    // holds the text; its group unfolds. False (with a message) when none does.
    bool findTrack(const std::string& text);

    // Marks one corner of a block at the cursor; the cursor is the other one.
    void toggleMark();
    bool marking() const { return mark.has_value(); }
    // The marked block, or the cursor's cell when nothing is marked. A
    // folded group at either end is taken whole.
    Block selection() const;

    void setValue(float value);
    void cycleInterpolation();
    // Deletes the key at the cursor, or every key of the marked block.
    void deleteKeys();
    // Every key of the selection gets value + amount, value x factor, or
    // its next interpolation: one edit each. A result that is not a finite
    // float changes nothing.
    void addToKeys(float amount);
    void multiplyKeys(float factor);
    void cycleInterpolations();
    void copy();
    // Replaces the rows the copied block covers, from the cursor down and to the right.
    void paste();
    void undo();
    void redo();

    void togglePlay();
    bool playing() const { return isPlaying; }
    // The row the demo last reported, while one is connected.
    std::optional<int32_t> demoRow() const { return reportedRow; }
    bool connected() const { return link.connected(); }

    bool unsaved() const { return history.unsaved(); }
    // Starts a save of the track files as the tracks stand now; serviceSave
    // writes them, and once the last is written the demo is ordered to write
    // its own. False, with a message, when there is nothing to save or a
    // save is already running.
    bool save();
    bool saving() const { return store.saving(); }
    // How long the editor's loop lets a running save write before it reads keys again.
    static constexpr std::chrono::milliseconds SAVE_SLICE{20};
    // Writes track files for about `budget` (at least one) while a save runs.
    void serviceSave(std::chrono::milliseconds budget);
    // Writes whatever the running save has left, however long it takes.
    void finishSave();
    // Whether the last save that finished wrote every file.
    bool lastSaveWhole() const { return saveWhole; }

    const TrackStore& tracks() const { return store; }

private:
    struct CopiedKey {
        int trackOffset;
        int32_t rowOffset;
        sync_key key;
    };

    void answerTrackRequest(const std::string& name);
    void followDemoRow(int32_t reported);
    bool haveTrack();
    // haveTrack(), and the cursor's column shows that one track rather than a folded group.
    bool haveOpenTrack();
    void changeKeys(const std::function<sync_key(sync_key)>& change);
    std::vector<int> selectedTracks(const Block& block) const;
    void setCursorRow(int64_t target);
    void edit(Edit changes);
    size_t apply(const Edit& changes);
    void sendChange(const KeyChange& change);
    void clearRows(int trackIndex, int32_t first, int32_t last, Edit& changes) const;
    void endSave();

    TrackStore& store;
    EditorLink& link;
    EditHistory history;
    mutable TrackLayout columns;  // kept in step with the store by layout()
    int track = 0;
    int32_t row = 0;
    std::optional<std::pair<int, int32_t>> mark;
    std::vector<CopiedKey> clipboard;
    int clipboardWidth = 0;
    int32_t clipboardHeight = 0;
    bool isPlaying = false;
    std::optional<int32_t> reportedRow;
    // Whether an edit came while the running save was writing: its files
    // hold the tracks as they were before it, so the edit stays unsaved.
    bool editedDuringSave = false;
    bool saveWhole = false;
    // The demo's track index of each request on this connection -> our track (-1 if it failed).
    std::vector<int> wireTracks;
};
