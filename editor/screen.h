#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "keyboard.h"

class BeatGrid;
class Bookmarks;
class ChildProcess;
class MusicColumn;
class PreviewRender;
class Session;
struct screen;

// The ncurses picture: one column per track (grouped, a folded group in one
// narrow column), one line per row, the curve of the cursor's track, a status
// line, the message or prompt line and the help lines. It owns the terminal
// from construction to destruction and only reads the session.
class Screen {
public:
    struct Frame {
        const Session& session;
        const std::string& message;  // shown unless a prompt is open
        const std::string& prompt;
        uint16_t port;
        const BeatGrid& grid;
        const Bookmarks& bookmarks;
        const ChildProcess* child;  // the demo run with --run, or null: no output pane
        const MusicColumn* music;  // the music opened with --music, or null: no music column
        const PreviewRender& preview;
    };

    // Draws on the terminal open as `terminalFd` (a copy is kept) and reads keys from standard input.
    explicit Screen(int terminalFd);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool ok() const { return terminalScreen != nullptr; }
    // The next key, or nullopt when none is waiting; never waits. While the
    // terminal is too small to show the editor, keys are read and dropped.
    std::optional<int> readKey();
    void draw(const Frame& frame);
    // The rows the grid shows: a page move's distance, and a preview's rows without a block.
    RowSpan shownRows() const;

private:
    // The row number, the playing mark, the bookmark mark, the beat mark.
    static constexpr int ROW_COLUMN_WIDTH = 14;
    static constexpr int TRACK_COLUMN_WIDTH = 12;
    static constexpr int FOLDED_COLUMN_WIDTH = 6;
    // The curve's cells and a space on either side.
    static constexpr int CURVE_CELLS = 12;
    static constexpr int CURVE_COLUMN_WIDTH = CURVE_CELLS + 2;
    // The curve gives way before the tracks shrink below this many columns.
    static constexpr int MIN_TRACKS_BESIDE_CURVE = 2;
    // The low end's bar, a space, the high end's bar, a space.
    static constexpr int MUSIC_COLUMN_WIDTH = 10;
    static constexpr int MIN_GRID_ROWS = 4;
    // The output pane shows a quarter of the terminal, within these bounds.
    static constexpr int MIN_OUTPUT_LINES = 3;
    static constexpr int MAX_OUTPUT_LINES = 12;
    // Rows kept in sight above and below the cursor while it moves.
    static constexpr int64_t CONTEXT_ROWS = 4;

    // What the last frame showed besides the grid; the room it needs depends on it.
    struct Shown {
        bool warning = false;  // the folder holds no track files
        bool output = false;  // the output pane of --run
        bool music = false;  // the music column
        bool groups = false;  // a line of group names above the tracks'
    };
    // How the terminal's lines are shared at its present size.
    struct Layout {
        std::vector<std::string> help;
        int headerLines = 1;
        int statusLines = 1;
        int outputLines = 0;
        int reserved = 0;  // every line that is not the grid's
        int tracksX = 0;
        int minWidth = 0;
        bool fits = false;
    };

    std::vector<std::string> helpLines(int width) const;
    Layout layout() const;
    static int columnWidth(bool folded) { return folded ? FOLDED_COLUMN_WIDTH : TRACK_COLUMN_WIDTH; }
    // How many columns from firstColumn fit beside the rows.
    int visibleColumns(const Session& session) const;
    void scrollToCursor(const Session& session);
    void drawHeader(const Frame& frame, int columnCount);
    void drawGroupNames(const Session& session, int columnCount);
    void drawCurveHeader(const Session& session, int y);
    void drawMusic(const MusicColumn& music, int32_t row, int y);
    std::string bar(int level) const;
    void drawGrid(const Frame& frame, int columnCount);
    void drawRowLabel(const Frame& frame, int32_t row, int y);
    void drawCurve(const Session& session, int32_t row, int y);
    void drawCell(const Session& session, int position, int32_t row, int y, int x);
    void drawFoldedCell(const Session& session, int column, int32_t row, int y, int x);
    void drawStatus(const Frame& frame, int y);
    void drawWarning(const Frame& frame, int y);
    void drawOutputPane(const ChildProcess& child, int y, int lineCount);

    FILE* terminal = nullptr;
    struct screen* terminalScreen = nullptr;
    int gridRows = 16;
    int headerLines = 1;
    int64_t topRow = 0;
    int firstColumn = 0;
    int curveX = 0;  // where the curve starts; 0 while it is hidden
    // The cursor's track's lowest and highest key, the curve's ends, for this picture.
    float curveLow = 0.0f, curveHigh = 0.0f;
    int tracksX = ROW_COLUMN_WIDTH;  // where the first track column starts
    Shown shown;
    int ignoredKeys = 0;  // since the terminal became too small
    bool colors = false;
    // Whether the terminal's locale takes UTF-8: block and line characters, or ASCII.
    bool unicode = false;
};
