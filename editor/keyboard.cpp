#include "keyboard.h"

#include <curses.h>

#include "beatGrid.h"
#include "bookmarks.h"
#include "childProcess.h"
#include "messages.h"
#include "session.h"
#include "textInput.h"

namespace {
constexpr int ESCAPE = 27;
constexpr int CTRL_C = 3;
constexpr long OUTPUT_SCROLL_LINES = 5;

bool startsValue(int key)
{
    return (key >= '0' && key <= '9') || key == '-' || key == '.';
}

bool isEnter(int key)
{
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

bool isBackspace(int key)
{
    return key == KEY_BACKSPACE || key == 127 || key == 8;
}
}

Keyboard::Keyboard(Session& session, Messages& messages, const BeatGrid& grid, Bookmarks& bookmarks,
                   ChildProcess* child)
    : session(session), messages(messages), grid(grid), bookmarks(bookmarks), child(child)
{
}

bool Keyboard::handle(int key, int pageRows)
{
    switch (mode) {
    case Mode::Keys:
        return handleKey(key, pageRows);
    case Mode::Value:
    case Mode::Row:
        handleTyping(key);
        return true;
    case Mode::ConfirmQuit:
        if (key == KEY_RESIZE)
            return true;
        if (key == 'y' || key == 'Y')
            return false;
        mode = Mode::Keys;
        messages.report("not quitting");
        return true;
    }
    return true;
}

bool Keyboard::handleKey(int key, int pageRows)
{
    if (startsValue(key)) {
        mode = Mode::Value;
        typed = std::string(1, static_cast<char>(key));
        return true;
    }
    switch (key) {
    case KEY_UP: session.moveRows(-1); break;
    case KEY_DOWN: session.moveRows(1); break;
    case '[': session.moveRows(grid.previousBeat(session.cursorRow()) - session.cursorRow()); break;
    case ']': session.moveRows(grid.nextBeat(session.cursorRow()) - session.cursorRow()); break;
    case '{': session.moveRows(grid.previousBar(session.cursorRow()) - session.cursorRow()); break;
    case '}': session.moveRows(grid.nextBar(session.cursorRow()) - session.cursorRow()); break;
    case 'p': session.goToKey(-1); break;
    case 'n': session.goToKey(1); break;
    case 'm': bookmarks.toggle(session.cursorRow()); break;
    case '<': goToBookmark(-1); break;
    case '>': goToBookmark(1); break;
    case 'R':
        if (child)
            child->restart();
        else
            messages.report("no demo to restart: start the editor with --run CMD");
        break;
    case '(':
    case ')':
        if (child)
            child->output().moveView(key == '(' ? OUTPUT_SCROLL_LINES : -OUTPUT_SCROLL_LINES);
        break;
    case KEY_PPAGE: session.moveRows(-pageRows); break;
    case KEY_NPAGE: session.moveRows(pageRows); break;
    case KEY_HOME: session.goToRow(0); break;
    case KEY_LEFT: session.moveTracks(-1); break;
    case KEY_RIGHT: session.moveTracks(1); break;
    case 'g':
        mode = Mode::Row;
        typed.clear();
        break;
    case 'i': session.cycleInterpolation(); break;
    case KEY_DC: session.deleteKeys(); break;
    case 'b': session.toggleMark(); break;
    case 'c': session.copy(); break;
    case 'v': session.paste(); break;
    case 'u': session.undo(); break;
    case 'r': session.redo(); break;
    case ' ': session.togglePlay(); break;
    case 's': session.save(); break;
    case 'q':
    case CTRL_C:
        if (!session.unsaved())
            return false;
        mode = Mode::ConfirmQuit;
        break;
    default: break;
    }
    return true;
}

void Keyboard::goToBookmark(int direction)
{
    int32_t row = session.cursorRow();
    std::optional<int32_t> target = direction > 0 ? bookmarks.next(row) : bookmarks.previous(row);
    if (target)
        session.goToRow(*target);
    else
        messages.report(std::string(direction > 0 ? "no bookmark after" : "no bookmark before") + " row "
                        + std::to_string(row));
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
        typed.push_back(static_cast<char>(key));
    }
}

void Keyboard::commitTyping()
{
    Mode was = mode;
    mode = Mode::Keys;
    if (was == Mode::Value) {
        if (std::optional<float> value = parseValue(typed, messages))
            session.setValue(*value);
    } else if (std::optional<int32_t> row = parseRow(typed, messages)) {
        session.goToRow(*row);
    }
    typed.clear();
}

std::string Keyboard::prompt() const
{
    switch (mode) {
    case Mode::Keys: return {};
    case Mode::Value: return "value: " + typed + "_   (Enter sets the key, Esc cancels)";
    case Mode::Row: return "go to row: " + typed + "_   (Enter goes, Esc cancels)";
    case Mode::ConfirmQuit: return "unsaved changes: quit without saving? (y/n)";
    }
    return {};
}
