/*
 * Dispatches each key code by the current mode: a table of commands in the normal mode, a text
 * buffer while a prompt is open, and a yes/no answer before quitting with unsaved changes. Table
 * actions are captureless functions that get the keyboard and the key, then work on the session,
 * bookmarks, folds, child process or preview. Actions that need typed text only switch the mode;
 * Enter later parses the buffer and performs the deferred change. What an action needs besides the
 * key, such as the rows on screen, is stored in the object before dispatch. A mode change takes
 * effect from the next key on.
 */
#include "keyboard.h"

#include <curses.h>

#include <algorithm>

#include "beatGrid.h"
#include "bookmarks.h"
#include "childProcess.h"
#include "foldedGroups.h"
#include "previewRender.h"
#include "report.h"
#include "session.h"
#include "textInput.h"

namespace {
constexpr int ESCAPE = 27;
// In a raw terminal Ctrl-C arrives as this character instead of raising a signal, so it can go
// through the same unsaved-changes question as q.
constexpr int CTRL_C = 3;
constexpr long OUTPUT_SCROLL_LINES = 5;

// Enter can arrive as a newline, as a carriage return when the terminal does not translate it, or
// as the keypad's own code.
bool isEnter(int key)
{
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

// Terminals disagree on what Backspace sends: curses may recognise it as KEY_BACKSPACE, or pass on
// DEL (127) or BS (8, which is also Ctrl-H).
bool isBackspace(int key)
{
    return key == KEY_BACKSPACE || key == 127 || key == 8;
}

// What was typed into a prompt is not a value or a row: nothing changes.
void refuseTyped(const Failure& failure)
{
    report(Severity::warning, "", failure.reason);
}
}

// Only references and the child pointer are kept, so the objects behind them must outlive the
// keyboard.
Keyboard::Keyboard(Session& session, const BeatGrid& grid, Bookmarks& bookmarks, FoldedGroups& folds,
                   ChildProcess* child, PreviewRender& preview)
    : session(session), grid(grid), bookmarks(bookmarks), folds(folds), child(child), preview(preview)
{
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The lambdas capture nothing, which lets them convert to the plain function pointer
// in KeyCommand; they reach private members because they are written inside a member function.
const std::vector<KeyCommand>& Keyboard::commands()
{
    // Where two keys share an entry, the first goes back (up, left) and the second forward.
    // Typing into a prompt is apart: handleTyping() takes every key until Enter or Esc.
    static const std::vector<KeyCommand> table = {
        {{KEY_UP, KEY_DOWN},
         "Up / Down",
         "row",
         "one row",
         [](Keyboard& k, int key) { k.session.moveRows(key == KEY_UP ? -1 : 1); }},
        {{'[', ']'},
         "[ / ]",
         "beat",
         "previous / next beat of the music",
         [](Keyboard& k, int key) {
             int32_t row = k.session.cursorRow();
             k.moveToRow(key == '[' ? k.grid.previousBeat(row) : k.grid.nextBeat(row));
         }},
        {{'{', '}'},
         "{ / }",
         "bar",
         "previous / next bar (4 beats)",
         [](Keyboard& k, int key) {
             int32_t row = k.session.cursorRow();
             k.moveToRow(key == '{' ? k.grid.previousBar(row) : k.grid.nextBar(row));
         }},
        {{KEY_PPAGE, KEY_NPAGE},
         "PgUp / PgDn",
         "page",
         "one page",
         [](Keyboard& k, int key) {
             // Both ends are inclusive, hence the + 1: rows 10 to 49 make a page of 40. The sum is
             // done in 64 bits so that extreme rows cannot overflow.
             int64_t page = int64_t{k.shown.last} - k.shown.first + 1;
             k.session.moveRows(key == KEY_PPAGE ? -page : page);
         }},
        {{KEY_HOME}, "Home", "row 0", "row 0", [](Keyboard& k, int) { k.session.goToRow(0); }},
        {{'g'}, "g", "go to row", "go to a typed row", [](Keyboard& k, int) { k.openPrompt(Mode::Row, ""); }},
        {{'p', 'n'},
         "p / n",
         "key",
         "previous / next key of the track",
         [](Keyboard& k, int key) { k.session.goToKey(key == 'p' ? -1 : 1); }},
        {{'m'},
         "m",
         "bookmark",
         "set or remove a bookmark at the cursor's row",
         [](Keyboard& k, int) { k.bookmarks.toggle(k.session.cursorRow()); }},
        {{'<', '>'},
         "< / >",
         "bookmark",
         "previous / next bookmark",
         [](Keyboard& k, int key) { k.goToBookmark(key == '<' ? -1 : 1); }},
        {{'R'},
         "R",
         "restart",
         "restart the demo run with --run (start it again when it has ended)",
         [](Keyboard& k, int) {
             if (k.child)
                 k.child->restart();
             else
                 report(Severity::warning, "", "no demo to restart: start the editor with --run CMD");
         }},
        {{'(', ')'},
         "( / )",
         "demo output",
         "scroll the demo's output back / forward",
         [](Keyboard& k, int key) {
             // A positive count scrolls back. Without a child there is no output to scroll and the
             // key does nothing, whereas R reports the missing demo.
             if (k.child)
                 k.child->output().moveView(key == '(' ? OUTPUT_SCROLL_LINES : -OUTPUT_SCROLL_LINES);
         }},
        {{KEY_LEFT, KEY_RIGHT},
         "Left / Right",
         "track",
         "previous / next track (a folded group is one)",
         [](Keyboard& k, int key) { k.session.moveTracks(key == KEY_LEFT ? -1 : 1); }},
        {{KEY_BTAB, '\t'},
         "Shift-Tab / Tab",
         "group",
         "previous / next group",
         [](Keyboard& k, int key) { k.session.goToGroup(key == KEY_BTAB ? -1 : 1); }},
        {{'f'},
         "f",
         "fold",
         "fold or unfold the group of the cursor's track (a name's part before a colon: cam of cam:x); a folded "
         "group is one narrow column marking the rows where any of its tracks has a key",
         [](Keyboard& k, int) {
             // The session must fold first, because the names saved are read back from its layout.
             k.session.toggleFold();
             k.folds.save(k.session.layout().foldedNames());
         }},
        {{'F'},
         "F",
         "fold all",
         "fold or unfold every group",
         [](Keyboard& k, int) {
             k.session.toggleFoldAll();
             k.folds.save(k.session.layout().foldedNames());
         }},
        {{'/'},
         "/",
         "find track",
         "find a track by part of its name: type, then Enter; Enter on an empty search repeats the last one",
         [](Keyboard& k, int) { k.openPrompt(Mode::Search, ""); }},
        {{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '-'},
         "0-9 . -",
         "value",
         "type a value; Enter sets the key at the cursor, Backspace erases, Esc cancels (g takes its row the "
         "same way)",
         [](Keyboard& k, int key) { k.openPrompt(Mode::Value, std::string(1, static_cast<char>(key))); }},
        {{'i'},
         "i",
         "interpolation",
         "cycle the key's interpolation: - step, / linear, ~ smooth, ^ ramp",
         [](Keyboard& k, int) { k.session.cycleInterpolation(); }},
        {{'+'},
         "+",
         "add",
         "add a typed value to every key of the marked block (or to the key at the cursor): +, the value, Enter",
         [](Keyboard& k, int) { k.openPrompt(Mode::Add, ""); }},
        {{'*'},
         "*",
         "multiply",
         "multiply every key of the marked block (or the key at the cursor) by a typed value: *, the value, Enter",
         [](Keyboard& k, int) { k.openPrompt(Mode::Multiply, ""); }},
        {{'I'},
         "I",
         "block interpolation",
         "give every key of the marked block (or the key at the cursor) its next interpolation, as i does for one",
         [](Keyboard& k, int) { k.session.cycleInterpolations(); }},
        {{KEY_DC},
         "Del",
         "delete",
         "delete the key at the cursor, or every key of the marked block",
         [](Keyboard& k, int) { k.session.deleteKeys(); }},
        {{'b'},
         "b",
         "mark block",
         "mark a block corner at the cursor (again: unmark)",
         [](Keyboard& k, int) { k.session.toggleMark(); }},
        {{'c'},
         "c",
         "copy",
         "copy the marked block (or the cursor's cell)",
         [](Keyboard& k, int) { k.session.copy(); }},
        {{'v'},
         "v",
         "paste",
         "paste at the cursor, replacing the rows the block covers",
         [](Keyboard& k, int) { k.session.paste(); }},
        {{'u', 'r'},
         "u / r",
         "undo/redo",
         "undo / redo",
         [](Keyboard& k, int key) {
             if (key == 'u')
                 k.session.undo();
             else
                 k.session.redo();
         }},
        {{'V'},
         "V",
         "preview",
         "render the marked rows (or the rows on screen) with kelvane-capture in the background into "
         "preview_FROM-TO.mp4, from the saved track files; again: cancel",
         [](Keyboard& k, int) { k.togglePreview(); }},
        {{' '}, "Space", "play/pause", "play / pause the demo", [](Keyboard& k, int) { k.session.togglePlay(); }},
        {{'s'},
         "s",
         "save",
         "save every track file, then order the demo to save its own",
         [](Keyboard& k, int) { k.session.save(); }},
        {{'q', CTRL_C},
         "q / Ctrl-C",
         "quit",
         "quit (asks when there are unsaved changes: y quits, any other key stays); a demo run with --run ends "
         "with the editor",
         [](Keyboard& k, int) { k.quit(); }},
    };
    return table;
}

// The result turns false in the very call that decides to quit, and nothing sets it back to true.
bool Keyboard::handle(int key, RowSpan rowsShown)
{
    // Stored before the dispatch because table actions receive no row span: the page keys and the
    // preview read it from here.
    shown = rowsShown;
    switch (mode) {
    case Mode::Keys:
        handleKey(key);
        break;
    case Mode::Value:
    case Mode::Row:
    case Mode::Add:
    case Mode::Multiply:
    case Mode::Search:
        handleTyping(key);
        break;
    case Mode::ConfirmQuit:
        // Curses delivers a terminal resize as a key. Without this check, resizing the window
        // would count as "any other key" and call off the quit.
        if (key == KEY_RESIZE)
            break;
        if (key == 'y' || key == 'Y') {
            running = false;
            break;
        }
        mode = Mode::Keys;
        report(Severity::notice, "", "not quitting");
        break;
    }
    return running;
}

// The first entry that lists the key wins, so a key repeated in a later entry would never reach
// it. A key found in no entry is ignored.
void Keyboard::handleKey(int key)
{
    for (const KeyCommand& command : commands()) {
        if (std::find(command.keys.begin(), command.keys.end(), key) != command.keys.end()) {
            command.action(*this, key);
            return;
        }
    }
}

// The start text is the key that opened the prompt, when that key is part of the input: pressing 1
// opens the value prompt holding "1", and typing .5 after it makes "1.5". It replaces whatever the
// buffer held.
void Keyboard::openPrompt(Mode prompt, std::string start)
{
    mode = prompt;
    typed = std::move(start);
}

void Keyboard::moveToRow(int32_t target)
{
    // Turns an absolute row into a relative move: from row 100 to target 96 it moves by -4.
    // Widening to 64 bits first keeps the subtraction from overflowing.
    session.moveRows(int64_t{target} - session.cursorRow());
}

void Keyboard::quit()
{
    if (session.unsaved())
        mode = Mode::ConfirmQuit;
    else
        running = false;
}

void Keyboard::togglePreview()
{
    if (preview.running()) {
        preview.cancel();
        return;
    }
    // The rows on screen are the fallback; a marked block replaces them.
    RowSpan rows = shown;
    if (session.marking()) {
        Block block = session.selection();
        rows = {block.firstRow, block.lastRow};
    }
    // The capture takes the row it ends at: the one after the last shown.
    int32_t end = rows.last == Session::LAST_ROW ? rows.last : rows.last + 1;
    // Rows 100 to 149 are passed as 100 and 150. At LAST_ROW the end is not raised, so it never
    // goes past the last row. The notice about unsaved changes follows only a successful start.
    if (const Result<> started = preview.start(rows.first, end); !started)
        report(Severity::error, "", started.error().reason);
    else if (session.unsaved())
        report(Severity::notice, "",
               "rendering " + PreviewRender::fileName(rows.first, end)
                   + " from the saved track files: the unsaved changes are not in it");
}

// Only the sign of the direction counts. With no bookmark on that side the cursor stays where it
// is.
void Keyboard::goToBookmark(int direction)
{
    int32_t row = session.cursorRow();
    std::optional<int32_t> target = direction > 0 ? bookmarks.next(row) : bookmarks.previous(row);
    if (target)
        session.goToRow(*target);
    else
        report(Severity::warning, "",
               std::string(direction > 0 ? "no bookmark after" : "no bookmark before") + " row " + std::to_string(row));
}

void Keyboard::handleTyping(int key)
{
    if (key == ESCAPE) {
        mode = Mode::Keys;
        typed.clear();
    } else if (isEnter(key)) {
        commitTyping();
    } else if (isBackspace(key)) {
        if (!typed.empty())
            typed.pop_back();
    } else if (key >= 0x20 && key < 0x7f && typed.size() < LONGEST_INPUT) {
        // Only printable ASCII gets in, so arrow keys, resizes and Ctrl-C are ignored while a
        // prompt is open, as is input beyond LONGEST_INPUT characters.
        typed.push_back(static_cast<char>(key));
    }
}

// The prompt closes before the text is parsed, so refused input also ends in the normal mode and
// has to be typed again from the start.
void Keyboard::commitTyping()
{
    Mode was = mode;
    mode = Mode::Keys;
    std::string text = std::move(typed);
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    typed.clear();
    switch (was) {
    case Mode::Value:
        if (const Result<float> value = parseValue(text); value)
            session.setValue(*value);
        else
            refuseTyped(value.error());
        break;
    case Mode::Add:
        if (const Result<float> value = parseValue(text); value)
            session.addToKeys(*value);
        else
            refuseTyped(value.error());
        break;
    case Mode::Multiply:
        if (const Result<float> value = parseValue(text); value)
            session.multiplyKeys(*value);
        else
            refuseTyped(value.error());
        break;
    case Mode::Row:
        if (const Result<int32_t> row = parseRow(text); row)
            session.goToRow(*row);
        else
            refuseTyped(row.error());
        break;
    case Mode::Search:
        if (text.empty())
            text = lastSearch;
        // Still empty here means nothing was typed and there is no earlier search to repeat.
        if (text.empty()) {
            report(Severity::warning, "", "type part of a track's name, then Enter");
            break;
        }
        // Remembered before the search runs, so a text that finds nothing is also what an empty
        // Enter repeats.
        lastSearch = text;
        if (session.findTrack(text))
            folds.save(session.layout().foldedNames());
        break;
    case Mode::Keys:
    // handle() never sends these two modes here; they are listed so the switch names every mode.
    case Mode::ConfirmQuit:
        break;
    }
}

std::string Keyboard::prompt() const
{
    switch (mode) {
    case Mode::Keys:
        return {};
    case Mode::Value:
        return "value: " + typed + "_   (Enter sets the key, Esc cancels)";
    case Mode::Row:
        return "go to row: " + typed + "_   (Enter goes, Esc cancels)";
    case Mode::Add:
        return "add to the keys: " + typed + "_   (Enter adds, Esc cancels)";
    case Mode::Multiply:
        return "multiply the keys by: " + typed + "_   (Enter multiplies, Esc cancels)";
    case Mode::Search:
        return "find track: " + typed + "_   (Enter finds"
            + (lastSearch.empty() ? "" : ", on nothing typed \"" + lastSearch + "\" again") + ", Esc cancels)";
    case Mode::ConfirmQuit:
        return "unsaved changes: quit without saving? (y/n)";
    }
    return {};
}
