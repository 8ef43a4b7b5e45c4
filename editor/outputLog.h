#pragma once

#include <cstddef>
#include <deque>
#include <string>

// The last lines a child program wrote, for the editor's output pane. Its
// size is bounded whatever the child does: at most KEPT_LINES lines of at
// most LONGEST_LINE characters each, so a flood or a line without an end
// costs the editor nothing more than reading it. Not thread-safe; the
// editor's one thread feeds and reads it.
class OutputLog {
public:
    static constexpr size_t KEPT_LINES = 1000;
    static constexpr size_t LONGEST_LINE = 400;
    // Replaces what a too-long line loses.
    static constexpr const char* CUT_MARK = " [...]";

    enum class Stream { Out, Err };
    // How the pane shows a line: a shader report's "In file" line and error
    // lines stand out; the editor's own notes (started, exited) differ too.
    enum class Kind { Plain, Location, Error, Note };
    struct Line {
        std::string text;
        Kind kind;
    };

    // Bytes as the child wrote them; complete lines are kept at once, the
    // rest waits for its end. Control and non-ASCII bytes become '?', tabs spaces.
    void append(Stream stream, const char* bytes, size_t count);
    // Keeps the unfinished last lines of both streams, when the child is gone.
    void flush();
    void note(std::string text);

    size_t size() const { return lines.size(); }
    const Line& line(size_t index) const { return lines[index]; }

    // The pane's view: how many lines it is scrolled back from the newest.
    // New lines keep a scrolled-back view where it is; back at 0 it follows them.
    size_t scrolledBack() const { return back; }
    void moveView(long delta);

private:
    struct Pending {
        std::string text;
        bool cut = false;
    };

    void push(std::string text, Kind kind);
    void finishLine(Stream stream);

    std::deque<Line> lines;
    Pending pending[2];
    size_t back = 0;
};
