#pragma once

#include <string>

class BeatGrid;
class Bookmarks;
class ChildProcess;
class Messages;
class Session;

// Turns the keys the screen reads into session actions. Typing a value or a
// row opens a prompt that Enter commits and Esc cancels; quitting with unsaved
// changes asks first.
class Keyboard {
public:
    // `child` is the program run with --run, or null.
    Keyboard(Session& session, Messages& messages, const BeatGrid& grid, Bookmarks& bookmarks, ChildProcess* child);

    // False once the user has chosen to quit. `pageRows` is the distance of a page move.
    bool handle(int key, int pageRows);
    // The prompt line while one is open, empty otherwise.
    std::string prompt() const;

private:
    enum class Mode { Keys, Value, Row, ConfirmQuit };
    static constexpr size_t LONGEST_INPUT = 32;

    bool handleKey(int key, int pageRows);
    void handleTyping(int key);
    void commitTyping();
    void goToBookmark(int direction);

    Session& session;
    Messages& messages;
    const BeatGrid& grid;
    Bookmarks& bookmarks;
    ChildProcess* child;
    Mode mode = Mode::Keys;
    std::string typed;
};
