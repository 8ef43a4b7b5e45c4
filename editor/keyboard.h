#pragma once

#include <string>
#include <vector>

class BeatGrid;
class Bookmarks;
class ChildProcess;
class FoldedGroups;
class Keyboard;
class Messages;
class Session;

// One entry of the editor's key table, the single list of what each key
// does. The keyboard dispatches from it, the help line is drawn from it, and
// a test holds the README's key table and the man page to it.
struct KeyCommand {
    std::vector<int> keys;    // the ncurses key codes that trigger it
    std::string label;        // the keys as a person reads them, e.g. "Up / Down"
    std::string help;         // its word on the help line, e.g. "row"
    std::string description;  // its sentence in the README and the man page
    void (*action)(Keyboard& keyboard, int key);
};

// Turns the keys the screen reads into session actions. Typing a value or a
// row opens a prompt that Enter commits and Esc cancels; quitting with unsaved
// changes asks first.
class Keyboard {
public:
    // `child` is the program run with --run, or null.
    Keyboard(Session& session, Messages& messages, const BeatGrid& grid, Bookmarks& bookmarks, FoldedGroups& folds,
             ChildProcess* child);

    // Every key the editor answers outside a prompt, in the order the help line shows them.
    static const std::vector<KeyCommand>& commands();

    // False once the user has chosen to quit. `pageRows` is the distance of a page move.
    bool handle(int key, int pageRows);
    // The prompt line while one is open, empty otherwise.
    std::string prompt() const;

private:
    enum class Mode { Keys, Value, Row, Add, Multiply, Search, ConfirmQuit };
    static constexpr size_t LONGEST_INPUT = 32;

    void handleKey(int key);
    void handleTyping(int key);
    void commitTyping();
    void openPrompt(Mode prompt, std::string start);
    void goToBookmark(int direction);
    void moveToRow(int32_t target);
    void quit();

    Session& session;
    Messages& messages;
    const BeatGrid& grid;
    Bookmarks& bookmarks;
    FoldedGroups& folds;
    ChildProcess* child;
    Mode mode = Mode::Keys;
    std::string typed;
    std::string lastSearch;
    int pageRows = 0;
    bool running = true;
};
