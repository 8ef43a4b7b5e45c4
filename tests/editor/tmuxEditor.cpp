#include "tmuxEditor.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "process.h"
#include "programs.h"

TmuxEditor::TmuxEditor(const std::string& folder, const std::string& arguments, int width, int height,
                       const std::string& program)
{
    static std::atomic<int> count{0};
    server = "kelvane-edit-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    // remain-on-exit keeps the pane after the editor ends, so a test can see that it did.
    // A UTF-8 locale whatever the test runs in: the screen draws block characters then.
    tmux("new-session -d -s editor -x " + std::to_string(width) + " -y " + std::to_string(height) + " -c "
         + shellQuoted(folder) + " "
         + shellQuoted("env LC_ALL=C.UTF-8 " + (program.empty() ? std::string(KELVANE_EDIT_BINARY) : program) + " "
                       + arguments)
         + " \\; set-option -t editor remain-on-exit on");
}

TmuxEditor::~TmuxEditor()
{
    // The editor ends before its terminal does. A terminal hung up just as
    // a sanitized editor that quit by itself checks for leaks on its way out
    // sends it the SIGCONT that cancels the stop the check's tracer waits
    // for: both then spin for ever, each holding a core.
    if (const int pid = processId(); pid > 0 && !exited()) {
        kill(pid, SIGTERM);
        waitForExit(std::chrono::seconds(120));
    }
    tmux("kill-server");
}

std::string TmuxEditor::tmux(const std::string& arguments) const
{
    // -f /dev/null keeps the user's own tmux settings out. Error output is joined to the result,
    // so a failed command returns its message as text.
    return runCommand("tmux -L " + server + " -f /dev/null " + arguments + " 2>&1");
}

std::string TmuxEditor::screen() const
{
    return tmux("capture-pane -p -t editor");
}

std::string TmuxEditor::screenWithAttributes() const
{
    return tmux("capture-pane -p -e -t editor");
}

void TmuxEditor::keys(const std::string& names) const
{
    // The names go in unquoted, so one string can hold several keys, such as "Down Enter".
    tmux("send-keys -t editor " + names);
}

void TmuxEditor::type(const std::string& text) const
{
    // "--": text such as "-7" is typed, not taken for an option of send-keys.
    tmux("send-keys -t editor -l -- " + shellQuoted(text));
}

bool TmuxEditor::waitForScreen(const std::string& text, std::chrono::milliseconds timeout) const
{
    return waitForScreenWhere([&](const std::string& shown) { return shown.find(text) != std::string::npos; }, timeout);
}

bool TmuxEditor::waitForScreenWhere(const std::function<bool(const std::string& screen)>& condition,
                                    std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return condition(screen()); }, timeout, std::chrono::milliseconds(30));
}

uint16_t TmuxEditor::port() const
{
    const std::string listening = "127.0.0.1:";
    uint16_t port = 0;
    waitUntil(
        [&] {
            const std::string shown = screen();
            const size_t at = shown.find(listening);
            if (at == std::string::npos)
                return false;
            const size_t digits = at + listening.size();
            const size_t end = shown.find_first_not_of("0123456789", digits);
            if (end > digits)
                port = static_cast<uint16_t>(std::stoi(shown.substr(digits, end - digits)));
            return port != 0;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(30));
    return port;
}

void TmuxEditor::resize(int width, int height) const
{
    tmux("resize-window -t editor -x " + std::to_string(width) + " -y " + std::to_string(height));
}

bool TmuxEditor::exited() const
{
    // tmux reports 1 here once the pane's program has ended. This needs remain-on-exit, without
    // which the pane would be gone.
    return tmux("list-panes -t editor -F '#{pane_dead}'").find('1') != std::string::npos;
}

int TmuxEditor::processId() const
{
    // The leading zero turns empty output into 0 instead of an exception; "01234" still reads as
    // 1234.
    return std::stoi("0" + tmux("list-panes -t editor -F '#{pane_pid}'"));
}

bool TmuxEditor::waitForExit(std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return exited(); }, timeout, std::chrono::milliseconds(30));
}

std::optional<int> TmuxEditor::exitStatus() const
{
    if (!exited())
        return std::nullopt;
    return std::stoi("0" + tmux("list-panes -t editor -F '#{pane_dead_status}'"));
}

// Finds the line whose row number ends at column 10 with only blanks before it. For row 16 the
// label must start at column 8, so the line of row 116, starting at 7, does not match.
std::string gridLine(const std::string& screen, int32_t row)
{
    std::istringstream lines(screen);
    std::string label = std::to_string(row);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() >= 10 && line.compare(10 - label.size(), label.size(), label) == 0
            && line.find_first_not_of(' ') == 10 - label.size())
            return line;
    }
    return {};
}

// The index counts from 0. A screen with too few lines gives an empty string, just as a blank line
// does.
std::string screenLine(const std::string& screen, int index)
{
    std::istringstream lines(screen);
    std::string line;
    for (int i = 0; i <= index; ++i) {
        if (!std::getline(lines, line))
            return {};
    }
    return line;
}

// Turns a byte position into a screen column, taking each character as one column wide. A
// three-byte block character before the text moves it by one column, not three. Returns -1 if the
// text is not there.
int displayColumn(const std::string& line, const std::string& text)
{
    size_t at = line.find(text);
    if (at == std::string::npos)
        return -1;
    int column = 0;
    for (size_t i = 0; i < at; ++i) {
        // Continuation bytes of a UTF-8 character take no column of their own.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
            ++column;
    }
    return column;
}
