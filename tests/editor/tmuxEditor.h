#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// kelvane-edit running in a detached tmux session of its own (its own tmux
// server, so tests run side by side), seen through capture-pane and driven
// through send-keys, as a person at a terminal would.
class TmuxEditor {
public:
    // program: the editor's path, after any variables to set as env takes
    // them ("PATH=/bin /tmp/kelvane-edit"); the build's editor when empty.
    TmuxEditor(const std::string& folder, const std::string& arguments = "--port 0", int width = 110, int height = 32,
               const std::string& program = "");
    ~TmuxEditor();
    TmuxEditor(const TmuxEditor&) = delete;
    TmuxEditor& operator=(const TmuxEditor&) = delete;

    std::string screen() const;
    // The screen with its colours and attributes as terminal escape sequences.
    std::string screenWithAttributes() const;
    // tmux key names, e.g. "Up", "Enter", "DC", "Space".
    void keys(const std::string& names) const;
    // Literal text, typed key by key.
    void type(const std::string& text) const;
    bool waitForScreen(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until the screen satisfies the condition; false on time-out.
    bool waitForScreenWhere(const std::function<bool(const std::string& screen)>& condition,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The port the editor listens on, read from its status line; 0 if it never showed.
    uint16_t port() const;
    void resize(int width, int height) const;
    bool exited() const;
    // The editor's process id (the pane runs it directly).
    int processId() const;
    // Waits for the editor to end; false on time-out.
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The editor's exit status once it has ended.
    std::optional<int> exitStatus() const;

private:
    std::string tmux(const std::string& arguments) const;

    std::string server;
};

// One line of the screen, counted from 0 at the top; empty past the end.
std::string screenLine(const std::string& screen, int index);
// Where the text starts on the line, in terminal columns (UTF-8 characters); -1 if it is not there.
int displayColumn(const std::string& line, const std::string& text);

// The grid line of a row, found by its row number; empty if the row is not on screen.
std::string gridLine(const std::string& screen, int32_t row);
