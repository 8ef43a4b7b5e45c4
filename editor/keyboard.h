#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BeatGrid;
class Bookmarks;
class ChildProcess;
class FoldedGroups;
class Keyboard;
class PreviewRender;
class Session;

// The rows the screen shows, first and last inclusive.
struct RowSpan {
    int32_t first, last;
};

// One entry of the editor's key table, the single list of what each key
// does. The keyboard dispatches from it, the help line is drawn from it, and
// a test holds the README's key table and the man page to it.
struct KeyCommand {
    std::vector<int> keys;  // the ncurses key codes that trigger it
    std::string label;  // the keys as a person reads them, e.g. "Up / Down"
    std::string help;  // its word on the help line, e.g. "row"
    std::string description;  // its sentence in the README and the man page
    void (*action)(Keyboard& keyboard, int key);
};

// Turns the keys the screen reads into session actions. Typing a value or a
// row opens a prompt that Enter commits and Esc cancels; quitting with unsaved
// changes asks first.
class Keyboard {
public:
    // `child` is the program run with --run, or null.
    Keyboard(Session& session, const BeatGrid& grid, Bookmarks& bookmarks, FoldedGroups& folds, ChildProcess* child,
             PreviewRender& preview);

    // Every key the editor answers outside a prompt, in the order the help line shows them.
    static const std::vector<KeyCommand>& commands();

    // False once the user has chosen to quit. `shown`: the rows on screen,
    // a page move's distance and what a preview renders without a block.
    bool handle(int key, RowSpan shown);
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
    void togglePreview();

    Session& session;
    const BeatGrid& grid;
    Bookmarks& bookmarks;
    FoldedGroups& folds;
    ChildProcess* child;
    PreviewRender& preview;
    Mode mode = Mode::Keys;
    std::string typed;
    std::string lastSearch;
    RowSpan shown{0, 0};
    bool running = true;
};
