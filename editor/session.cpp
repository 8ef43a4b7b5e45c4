/*
 * Turns the editor's commands into cursor moves and key edits, and keeps the connected demo in
 * step with both. An editing command gathers a list of changes, each with the key before and
 * after, and hands it to edit(), which applies the list and records it for undo. apply() is the
 * common path for new edits, undo and redo: it writes to the store first, then tells the demo
 * through wireTracks, the table from the demo's track numbers to the store's. A save begins in
 * save(), advances through serviceSave() or finishSave(), and ends in endSave().
 */
#include "session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "report.h"

namespace {
// Two absent keys are the same; an absent and a present one are not. Values are compared by their
// bytes, so 0.0 and -0.0 count as different, and a NaN equals an identical NaN.
bool sameKey(const std::optional<sync_key>& a, const std::optional<sync_key>& b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->row == b->row && std::memcmp(&a->value, &b->value, sizeof a->value) == 0
        && a->interpolation == b->interpolation;
}

// Steps through the kinds numbered 0 to 3 and wraps: (3 + 1) % 4 is 0 again.
sync_interpolation nextInterpolation(sync_interpolation kind)
{
    return static_cast<sync_interpolation>((static_cast<int>(kind) + 1) % 4);
}
}

// Both are kept as references, so the store and the link must outlive the session.
Session::Session(TrackStore& store, EditorLink& link) : store(store), link(link) {}

void Session::handle(const std::vector<LinkEvent>& events)
{
    for (const LinkEvent& event : events) {
        switch (event.kind) {
        case LinkEvent::Kind::Connected:
            // A new demo starts wherever it likes; bring it to the editor's row and transport.
            wireTracks.clear();
            reportedRow.reset();
            link.sendSetRow(row);
            // The message carries "paused", the opposite of isPlaying, hence the negation.
            link.sendPause(!isPlaying);
            break;
        case LinkEvent::Kind::Disconnected:
            wireTracks.clear();
            reportedRow.reset();
            break;
        case LinkEvent::Kind::TrackRequested:
            answerTrackRequest(event.trackName);
            break;
        case LinkEvent::Kind::RowReported:
            followDemoRow(event.row);
            break;
        }
    }
}

void Session::answerTrackRequest(const std::string& name)
{
    // The demo numbers its tracks by the order of its requests on this
    // connection, whatever order our columns have.
    const Result<int> requested = store.request(name);
    if (!requested)
        report(Severity::warning, "", requested.error().reason);
    const int index = requested ? *requested : -1;
    // Taken before the push, so it is the number the demo gives this track: the third request on a
    // connection gets 2.
    auto wireIndex = static_cast<uint32_t>(wireTracks.size());
    // A failed request still takes a place, as -1. Without it, every later track would be one
    // number off from the demo's count.
    wireTracks.push_back(index);
    if (index < 0)
        return;
    const sync_track& t = store.track(index);
    // The demo gets the whole track now; from here on sendChange() finds the entry just added and
    // sends single edits.
    for (int i = 0; i < sync_key_count(&t); ++i) {
        const sync_key& key = *sync_key_at(&t, i);
        link.sendSetKey(wireIndex, key.row, key.value, static_cast<uint8_t>(key.interpolation));
    }
}

// While paused, the report is remembered but the cursor stays put. The row is set directly, not
// through setCursorRow(), so the demo is not told to go to the row it has just reported.
void Session::followDemoRow(int32_t reported)
{
    reportedRow = reported;
    if (isPlaying)
        row = std::clamp(reported, 0, LAST_ROW);
}

// The sum is made in 64 bits, because a row near LAST_ROW plus a delta would overflow 32;
// setCursorRow() brings it back into range.
void Session::moveRows(int64_t delta)
{
    setCursorRow(int64_t{row} + delta);
}

void Session::goToRow(int32_t target)
{
    setCursorRow(target);
}

void Session::goToKey(int direction)
{
    if (!haveOpenTrack())
        return;
    const sync_track& t = store.track(track);
    if (sync_key_count(&t) == 0) {
        report(Severity::warning, "", "no keys on this track");
        return;
    }
    // With keys at rows 0, 8 and 16 and the cursor on 8, `at` is 1, so the neighbours are 2 and 0.
    // On row 10 it is ~2, so the next key is 2 (row 16) and the previous one is 1 (row 8). Past
    // either end the target is no valid index, and the null key below catches that.
    int at = sync_find_key(&t, row);
    // Without a key at the cursor, `at` encodes where one would be inserted.
    int target = direction > 0 ? (at >= 0 ? at + 1 : ~at) : (at >= 0 ? at - 1 : ~at - 1);
    const sync_key* key = sync_key_at(&t, target);
    if (!key) {
        report(Severity::warning, "",
               std::string(direction > 0 ? "no key after" : "no key before") + " row " + std::to_string(row));
        return;
    }
    setCursorRow(key->row);
}

// A target past the end is reported even when the cursor already stands on the last row, since
// that test comes before the one for an unchanged row. A negative target becomes row 0 without a
// message. The demo is told only when the row really changes.
void Session::setCursorRow(int64_t target)
{
    if (target > LAST_ROW)
        report(Severity::warning, "", "the last row is " + std::to_string(LAST_ROW));
    auto clamped = static_cast<int32_t>(std::clamp<int64_t>(target, 0, LAST_ROW));
    if (clamped == row)
        return;
    row = clamped;
    link.sendSetRow(row);
}

void Session::moveTracks(int delta)
{
    if (store.count() == 0)
        return;
    const auto& all = layout().columns();
    // The clamp works on columns, not positions, so one step crosses a folded group however many
    // tracks it holds.
    int column = std::clamp(layout().columnOf(cursorPosition()) + delta, 0, static_cast<int>(all.size()) - 1);
    // Pushing against the edge leaves `track` alone. Otherwise the cursor on a folded group there
    // would slip to the group's first track and lose its place for unfolding.
    if (column != layout().columnOf(cursorPosition()))
        track = layout().trackAt(all[column].first);
}

void Session::toggleFold()
{
    if (!haveTrack())
        return;
    int group = layout().groupOf(cursorPosition());
    if (!columns.toggleFold(group))
        report(Severity::warning, "",
               "this track is in no group: a group is the part of a name before a colon, as in cam:x");
}

void Session::toggleFoldAll()
{
    if (!layout().hasNamedGroups()) {
        report(Severity::warning, "", "no groups: a group is the part of a name before a colon, as in cam:x");
        return;
    }
    columns.toggleFoldAll();
}

void Session::setFoldedGroups(std::set<std::string> names)
{
    columns.setFolded(std::move(names));
}

void Session::goToGroup(int direction)
{
    if (!haveTrack())
        return;
    // Groups are counted in layout order, the unnamed one included, and the move does not wrap at
    // either end.
    int group = layout().groupOf(cursorPosition()) + (direction > 0 ? 1 : -1);
    if (group < 0 || group >= static_cast<int>(layout().groups().size())) {
        report(Severity::warning, "", direction > 0 ? "no group after this one" : "no group before this one");
        return;
    }
    track = layout().trackAt(layout().groups()[group].first);
}

bool Session::findTrack(const std::string& text)
{
    if (!haveTrack())
        return false;
    int start = cursorPosition();
    // Starts one past the cursor and tries its own track last: with 5 tracks and the cursor at 3,
    // the order is 4, 0, 1, 2, 3. Repeating a search therefore steps through the matches.
    for (int step = 1; step <= layout().size(); ++step) {
        int position = (start + step) % layout().size();
        int candidate = layout().trackAt(position);
        if (std::string_view(store.track(candidate).name).find(text) == std::string_view::npos)
            continue;
        track = candidate;
        columns.unfold(layout().groupOf(position));
        // Said, too, so an earlier search's "no track name holds" goes.
        report(Severity::notice, "", "found \"" + text + "\" in " + store.track(candidate).name);
        return true;
    }
    report(Severity::warning, "", "no track name holds \"" + text + "\"");
    return false;
}

// The mark holds the store's index rather than a position, so it stays on its track when newly
// arrived tracks shift the columns.
void Session::toggleMark()
{
    if (mark)
        mark.reset();
    else
        mark = std::make_pair(track, row);
}

// Rows and tracks are ordered here, so the mark may lie on any side of the cursor. The ends are
// then widened to whole columns: with positions 2..4 folded, the cursor at 3 and the mark at 6
// give 2..6. Without tracks the range 0..-1 makes selectedTracks() return an empty list.
Block Session::selection() const
{
    int32_t markRow = mark ? mark->second : row;
    int32_t firstRow = std::min(row, markRow), lastRow = std::max(row, markRow);
    // Rows can be marked before any track has come, for a preview.
    if (layout().size() == 0)
        return {0, -1, firstRow, lastRow};
    int here = cursorPosition();
    int there = mark ? layout().positionOf(mark->first) : here;
    const auto& all = layout().columns();
    return {all[layout().columnOf(std::min(here, there))].first, all[layout().columnOf(std::max(here, there))].last,
            firstRow, lastRow};
}

// Turns positions into store indices, which the store and the changes use; tracks side by side on
// screen need not be neighbours in the store.
std::vector<int> Session::selectedTracks(const Block& block) const
{
    std::vector<int> tracks;
    for (int position = block.firstTrack; position <= block.lastTrack; ++position)
        tracks.push_back(layout().trackAt(position));
    return tracks;
}

// Must come before cursorPosition(), which looks the cursor's track up in the layout and has
// nothing to find while there are no tracks.
bool Session::haveTrack()
{
    if (store.count() > 0)
        return true;
    report(Severity::warning, "", "no tracks yet: start the demo in this folder");
    return false;
}

bool Session::haveOpenTrack()
{
    if (!haveTrack())
        return false;
    const TrackLayout::Column& column = layout().columns()[layout().columnOf(cursorPosition())];
    if (!column.folded)
        return true;
    report(Severity::warning, "", "the group " + layout().groups()[column.group].name + " is folded: f unfolds it");
    return false;
}

void Session::setValue(float value)
{
    if (!haveOpenTrack())
        return;
    // An existing key keeps its interpolation and only its value changes; a new key starts as a
    // step.
    std::optional<sync_key> before = store.keyAt(track, row);
    sync_key key{row, value, before ? before->interpolation : SYNC_INTERP_STEP};
    edit({{track, row, before, key}});
}

void Session::cycleInterpolation()
{
    if (!haveOpenTrack())
        return;
    std::optional<sync_key> before = store.keyAt(track, row);
    if (!before) {
        report(Severity::warning, "", "no key at the cursor");
        return;
    }
    sync_key key = *before;
    key.interpolation = nextInterpolation(key.interpolation);
    edit({{track, row, before, key}});
}

// Deletes nothing itself: it appends one change per key in the rows, with an empty `after`.
// deleteKeys() applies the list as it is, changeKeys() fills in `after`, and copy() and paste()
// use it to learn which keys stand there.
void Session::clearRows(int trackIndex, int32_t first, int32_t last, Edit& changes) const
{
    const sync_track& t = store.track(trackIndex);
    // Without a key at `first`, ~i is the first key behind it. With keys at 0, 8 and 16 and rows
    // 4..8, the walk starts at index 1, takes row 8 and stops at 16.
    int i = sync_find_key(&t, first);
    for (i = i < 0 ? ~i : i; const sync_key* key = sync_key_at(&t, i); ++i) {
        if (key->row > last)
            break;
        changes.push_back({trackIndex, key->row, *key, std::nullopt});
    }
}

void Session::deleteKeys()
{
    if (!haveTrack())
        return;
    Block block = selection();
    Edit changes;
    for (int t : selectedTracks(block))
        clearRows(t, block.firstRow, block.lastRow, changes);
    // The block has been read by now, so the mark can go; it goes even when there turns out to be
    // nothing to delete.
    mark.reset();
    if (changes.empty()) {
        report(Severity::warning, "", "no key to delete here");
        return;
    }
    edit(std::move(changes));
}

// All or nothing: the new keys are worked out in the list, and the store is touched only once each
// has proved finite. The mark stays, so several changes can be made to the same block in a row.
void Session::changeKeys(const std::function<sync_key(sync_key)>& change)
{
    if (!haveTrack())
        return;
    Block block = selection();
    Edit changes;
    for (int t : selectedTracks(block))
        clearRows(t, block.firstRow, block.lastRow, changes);
    if (changes.empty()) {
        report(Severity::warning, "", mark ? "no key in the marked block" : "no key at the cursor");
        return;
    }
    for (KeyChange& keyChange : changes) {
        sync_key after = change(*keyChange.before);
        // Multiplying 3e38 by 10, for one, gives infinity. Returning here drops the whole list,
        // including keys already worked out.
        if (!std::isfinite(after.value)) {
            report(Severity::warning, "",
                   "a key at row " + std::to_string(keyChange.row) + " would not be a finite number: nothing changed");
            return;
        }
        keyChange.after = after;
    }
    // A key the change leaves as it was (adding 0) is neither sent nor undone.
    std::erase_if(changes, [](const KeyChange& c) { return sameKey(c.before, c.after); });
    // Counted before the list is moved away, and after unchanged keys are dropped, so it can be 0.
    size_t count = changes.size();
    edit(std::move(changes));
    report(Severity::notice, "", "changed " + std::to_string(count) + (count == 1 ? " key" : " keys"));
}

void Session::addToKeys(float amount)
{
    changeKeys([amount](sync_key key) {
        key.value += amount;
        return key;
    });
}

void Session::multiplyKeys(float factor)
{
    changeKeys([factor](sync_key key) {
        key.value *= factor;
        return key;
    });
}

void Session::cycleInterpolations()
{
    changeKeys([](sync_key key) {
        key.interpolation = nextInterpolation(key.interpolation);
        return key;
    });
}

// Offsets are taken from the block's top left corner, and across in positions rather than store
// indices, so that paste() can lay the keys out in screen order. For a block from position 2 and
// row 16, a key at position 3 and row 20 is stored as 1, 4.
void Session::copy()
{
    if (!haveTrack())
        return;
    Block block = selection();
    Edit inside;
    for (int t : selectedTracks(block))
        clearRows(t, block.firstRow, block.lastRow, inside);
    clipboard.clear();
    for (const KeyChange& change : inside)
        clipboard.push_back(
            {layout().positionOf(change.track) - block.firstTrack, change.row - block.firstRow, *change.before});
    // The size is kept apart from the keys because empty cells count too: pasting clears what
    // stands under them. A width of 0 means that nothing was copied yet.
    clipboardWidth = block.lastTrack - block.firstTrack + 1;
    clipboardHeight = block.lastRow - block.firstRow + 1;
    mark.reset();
    report(Severity::notice, "", "copied " + std::to_string(clipboard.size()) + " keys");
}

void Session::paste()
{
    if (!haveTrack())
        return;
    if (clipboardWidth == 0) {
        report(Severity::warning, "", "nothing copied yet");
        return;
    }
    // Rows that would run past the end refuse the whole paste, whereas tracks that run past the
    // right edge are left out below. The sum needs 64 bits to be tested at all.
    if (int64_t{row} + clipboardHeight - 1 > LAST_ROW) {
        report(Severity::warning, "", "the copied rows do not fit below row " + std::to_string(row));
        return;
    }
    int32_t lastRow = row + (clipboardHeight - 1);
    // From the cursor's column rightwards; on a folded group, from its first track.
    int first = layout().columns()[layout().columnOf(cursorPosition())].first;
    // Three copied tracks pasted at position 4 of 6 give a width of 2; the keys of the third are
    // skipped in the loop over the clipboard.
    int width = std::min(clipboardWidth, layout().size() - first);
    // One change per row: what stands there now, and what the paste leaves.
    std::map<std::pair<int, int32_t>, KeyChange> byCell;
    Edit cleared;
    for (int offset = 0; offset < width; ++offset)
        clearRows(layout().trackAt(first + offset), row, lastRow, cleared);
    for (const KeyChange& change : cleared)
        byCell[{change.track, change.row}] = change;
    for (const CopiedKey& copied : clipboard) {
        if (copied.trackOffset >= width)
            continue;
        int target = layout().trackAt(first + copied.trackOffset);
        sync_key key = copied.key;
        key.row = row + copied.rowOffset;
        // try_emplace leaves an existing entry alone, so the key standing there survives as
        // `before` for undo. Cells that no copied key reaches keep an empty `after` and become
        // deletions.
        auto [at, added]
            = byCell.try_emplace({target, key.row}, KeyChange{target, key.row, std::nullopt, std::nullopt});
        at->second.after = key;
    }
    Edit changes;
    for (auto& [cell, change] : byCell) {
        if (!sameKey(change.before, change.after))
            changes.push_back(change);
    }
    mark.reset();
    edit(std::move(changes));
}

// The list goes straight to apply(), not through edit(), so that undoing is not itself recorded as
// a new edit.
void Session::undo()
{
    std::optional<Edit> changes = history.undo();
    if (!changes) {
        report(Severity::warning, "", "nothing to undo");
        return;
    }
    apply(*changes);
}

void Session::redo()
{
    std::optional<Edit> changes = history.redo();
    if (!changes) {
        report(Severity::warning, "", "nothing to redo");
        return;
    }
    apply(*changes);
}

void Session::edit(Edit changes)
{
    // Only what was applied can be undone; the rest failed and was reported.
    changes.resize(apply(changes));
    history.record(std::move(changes));
}

// Stops at the first failure, so the count returned is the length of the leading part that was
// applied, which lets edit() simply cut the list there.
size_t Session::apply(const Edit& changes)
{
    // Undo and redo pass here too, so they also count as edits made during a save. The flag stays
    // set until the next save() clears it.
    editedDuringSave = editedDuringSave || store.saving();
    size_t applied = 0;
    for (const KeyChange& change : changes) {
        if (change.after) {
            if (const Result<> set = store.setKey(change.track, *change.after); !set) {
                report(Severity::error, "", set.error().reason);
                break;
            }
        } else if (change.before && !store.deleteKey(change.track, change.row))
            break;
        // Only after the store took the change, so that the demo never gets an edit the store
        // refused.
        sendChange(change);
        ++applied;
    }
    return applied;
}

// Searches the whole table without stopping, so a track standing under several numbers is updated
// under each. A track not asked for yet sends nothing; answerTrackRequest() delivers its keys
// later.
void Session::sendChange(const KeyChange& change)
{
    for (size_t wire = 0; wire < wireTracks.size(); ++wire) {
        if (wireTracks[wire] != change.track)
            continue;
        if (change.after)
            link.sendSetKey(static_cast<uint32_t>(wire), change.row, change.after->value,
                            static_cast<uint8_t>(change.after->interpolation));
        else if (change.before)
            link.sendDeleteKey(static_cast<uint32_t>(wire), change.row);
    }
}

void Session::togglePlay()
{
    isPlaying = !isPlaying;
    // The state flips with or without a demo; handle() passes it on when one connects, which is
    // what the message promises.
    if (!link.sendPause(!isPlaying))
        report(Severity::notice, "", "no demo connected: it starts " + std::string(isPlaying ? "playing" : "paused"));
}

bool Session::save()
{
    if (!haveTrack())
        return false;
    // Not a fault: the save asked for is under way, and its end is said
    // when it comes, between keys, so this line must not be held over it.
    if (store.saving()) {
        report(Severity::notice, "",
               "already saving: " + std::to_string(store.savedFiles()) + " of " + std::to_string(store.filesToSave())
                   + " track files written");
        return false;
    }
    store.beginSave();
    // From here on, only edits that come after the start of this save count.
    editedDuringSave = false;
    return true;
}

// Meant to be called again and again; the call in which the store finishes its last file also runs
// endSave(), so the end is handled once per save.
void Session::serviceSave(std::chrono::milliseconds budget)
{
    if (!store.saving())
        return;
    store.saveSome(std::chrono::steady_clock::now() + budget);
    if (!store.saving())
        endSave();
}

void Session::finishSave()
{
    if (!store.saving())
        return;
    // The furthest possible deadline takes away the time limit, so the save is over when this
    // returns.
    store.saveSome(std::chrono::steady_clock::time_point::max());
    endSave();
}

// Only a save without failures or edits in between marks the history as saved and orders the demo
// to write. After a failure or a later edit the history is left as it is, so unsaved work still
// shows as such.
void Session::endSave()
{
    // A file that failed said why on the message line; that line stays.
    saveWhole = store.saveFailures() == 0;
    if (!saveWhole)
        return;
    std::string saved = "saved " + std::to_string(store.filesToSave()) + " track files";
    if (editedDuringSave) {
        // The demo already has the later edits: were it to write its files
        // now, they would hold what this save left out.
        report(Severity::notice, "", saved + " as they were when the save began; the edits made since are unsaved");
        return;
    }
    history.markSaved();
    if (link.sendSaveTracks())
        saved += "; the demo saves its own too";
    report(Severity::notice, "", saved);
}
