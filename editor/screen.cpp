/*
 * Draws the editor's terminal screen with curses and reads its keys. Drawing first records which
 * optional parts the frame has, works out from that and the terminal's size how many lines and
 * columns the parts take, scrolls so the cursor is in view, and then paints from top to bottom.
 * The scroll position, grid height and column offsets are members that the painting steps share,
 * so they must be set before the header and grid are drawn. The header also leaves behind the
 * value range that the curve in the grid is scaled by. Key reading repeats the same size
 * calculation, so keys are dropped while the screen is too small to show their effect.
 */
#include "screen.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "beatGrid.h"
#include "bookmarks.h"
#include "childProcess.h"
#include "keyboard.h"
#include "musicColumn.h"
#include "previewRender.h"
#include "session.h"
#include "textInput.h"

namespace {
// A cell's text is this width for the value, then a space or blank, then the interpolation mark: 9
// + 1 + 1 = 11 characters.
constexpr int VALUE_WIDTH = 9;

// The first four must stay in the numeric order of sync_interpolation, because drawCell adds a
// key's interpolation to STEP_PAIR to find its colour. Numbering starts at 1 because curses keeps
// pair 0 for the default colours.
enum ColorPair : short {
    STEP_PAIR = 1,
    LINEAR_PAIR,
    SMOOTH_PAIR,
    RAMP_PAIR,
    PLAYING_PAIR,
    ERROR_PAIR,
    LOCATION_PAIR,
    NOTE_PAIR,
    LOW_PAIR,
    HIGH_PAIR,
};

// Left-aligned blocks of one to eight eighths of a cell.
constexpr const char* EIGHTHS[] = {"", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589", "\u2588"};

// The interpolation marks of the cells, explained after the keys.
constexpr const char* MARKS_LEGEND = "marks: -step /linear ~smooth ^ramp";

char interpolationMark(sync_interpolation kind)
{
    // There is no default case, so a compiler's switch warning can point out a kind added later; a
    // value outside the enum falls through to the question mark.
    switch (kind) {
    case SYNC_INTERP_STEP:
        return '-';
    case SYNC_INTERP_LINEAR:
        return '/';
    case SYNC_INTERP_SMOOTH:
        return '~';
    case SYNC_INTERP_RAMP:
        return '^';
    }
    return '?';
}

// Track names come from the demo as any bytes; only printable ASCII reaches the terminal.
std::string printable(const std::string& name)
{
    // A nameless track still needs something to see in the header and the status line, so it shows
    // as two quotes.
    if (name.empty())
        return "\"\"";
    std::string shown = name;
    for (char& c : shown) {
        // Where char is signed, bytes from 0x80 up are negative and caught by the first test;
        // where it is unsigned, the second catches them. Replacing byte for byte keeps the length,
        // so one byte is one screen column and callers may use size() as a width.
        if (c < 0x20 || c > 0x7e)
            c = '?';
    }
    return shown;
}

// Pads on the left: "1.5" at width 9 gets six spaces. Longer text comes back uncut, so callers
// limit it when drawing. With empty text it yields a run of spaces, which the status, warning and
// output title lines use as a background.
std::string rightAligned(const std::string& text, int width)
{
    // The size becomes an int before the subtraction; in unsigned arithmetic a text longer than
    // the width would wrap to a huge count instead of reaching the max with 0.
    return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(text.size()))), ' ') + text;
}
}

Screen::Screen(int terminalFd)
{
    // The stream gets its own copy of the descriptor, so the fclose in the destructor leaves the
    // caller's one open.
    int copy = dup(terminalFd);
    terminal = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (!terminal) {
        // A failed fdopen does not take over the descriptor, so it has to be closed here.
        if (copy >= 0)
            close(copy);
        return;
    }
    // This reports the locale the process has set, so setlocale must have run before. In the plain
    // C locale the codeset is not UTF-8 and the ASCII marks are used.
    unicode = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
    terminalScreen = newterm(nullptr, terminal, stdin);
    if (!terminalScreen)
        return;
    set_term(terminalScreen);
    // In raw mode Ctrl-C and Ctrl-Z arrive as ordinary keys rather than as signals.
    raw();
    noecho();
    keypad(stdscr, TRUE);
    // Makes getch return ERR at once when no input waits, which is what ends the loop in readKey;
    // without it that call would block the editor.
    nodelay(stdscr, TRUE);
    curs_set(0);
    // Esc cancels a prompt; the default delay would make that feel stuck.
    set_escdelay(25);
    if (has_colors()) {
        start_color();
        // Lets -1 stand for the terminal's own colours, so it must come before the init_pair calls
        // that use it.
        use_default_colors();
        init_pair(STEP_PAIR, -1, -1);
        init_pair(LINEAR_PAIR, COLOR_GREEN, -1);
        init_pair(SMOOTH_PAIR, COLOR_CYAN, -1);
        init_pair(RAMP_PAIR, COLOR_YELLOW, -1);
        init_pair(PLAYING_PAIR, COLOR_BLACK, COLOR_YELLOW);
        init_pair(ERROR_PAIR, COLOR_RED, -1);
        init_pair(LOCATION_PAIR, COLOR_YELLOW, -1);
        init_pair(NOTE_PAIR, COLOR_CYAN, -1);
        init_pair(LOW_PAIR, COLOR_MAGENTA, -1);
        init_pair(HIGH_PAIR, COLOR_CYAN, -1);
        colors = true;
    }
}

// The order matters: endwin still writes to the terminal to restore it, so the stream is closed
// last.
Screen::~Screen()
{
    if (terminalScreen) {
        endwin();
        delscreen(terminalScreen);
    }
    if (terminal)
        fclose(terminal);
}

std::optional<int> Screen::readKey()
{
    // Judged key by key: ncurses hands over a resize in its place among the
    // keys, with LINES and COLS already the new size.
    for (int key = getch(); key != ERR; key = getch()) {
        // The count is for the current size, so it starts again whenever that changes. Shrink the
        // window, press two keys and enlarge it: both keys are counted and dropped, the resize to
        // a fitting size sets the count back to 0 and is returned, and the next key counts as
        // usual.
        if (key == KEY_RESIZE)
            ignoredKeys = 0;
        // This uses the optional parts recorded by the latest draw, together with the size as it
        // is at this key.
        if (layout().fits)
            return key;
        // Nobody can see what a key would do on a screen that only asks for
        // more room, so it does nothing.
        if (key != KEY_RESIZE)
            ++ignoredKeys;
    }
    return std::nullopt;
}

// Both ends are included: topRow 100 with 30 grid rows gives 100 to 129. The values are those of
// the latest draw that fitted, and the end is clamped to the last row before it is narrowed to 32
// bits.
RowSpan Screen::shownRows() const
{
    int64_t last = std::min<int64_t>(topRow + gridRows - 1, Session::LAST_ROW);
    return {static_cast<int32_t>(topRow), static_cast<int32_t>(last)};
}

// Fills lines greedily, with two spaces between items, and never splits an item. At width 20,
// items of 8 and 9 characters share a line (8 + 2 + 9 = 19) and a following one of 5 starts the
// next. An item wider than the terminal gets a line to itself and is cut when drawn.
std::vector<std::string> Screen::helpLines(int width) const
{
    std::vector<std::string> items;
    for (const KeyCommand& command : Keyboard::commands()) {
        // "Up / Down" reads as "Up/Down" here: the help line has little room.
        std::string keys = command.label;
        for (size_t at = keys.find(" / "); at != std::string::npos; at = keys.find(" / ", at))
            keys.replace(at, 3, "/");
        items.push_back(keys + " " + command.help);
    }
    items.emplace_back(MARKS_LEGEND);
    // Starting with one empty line keeps back() valid, and the tests for an empty line stop the
    // first item from opening a second line or getting a separator.
    std::vector<std::string> lines(1);
    for (const std::string& item : items) {
        if (!lines.back().empty() && static_cast<int>(lines.back().size() + 2 + item.size()) > width)
            lines.emplace_back();
        if (!lines.back().empty())
            lines.back() += "  ";
        lines.back() += item;
    }
    return lines;
}

// Depends on nothing but `shown`, LINES and COLS, so draw and readKey reach the same verdict on
// whether the screen fits.
Screen::Layout Screen::layout() const
{
    Layout layout;
    layout.help = helpLines(COLS);
    layout.outputLines = shown.output ? std::clamp(LINES / 4, MIN_OUTPUT_LINES, MAX_OUTPUT_LINES) : 0;
    // A folder without track files gets a status line of its own, so the
    // warning is seen whatever the width, and the usual status stays whole.
    layout.statusLines = shown.warning ? 2 : 1;
    layout.headerLines = shown.groups ? 2 : 1;
    // The lone 1 is the prompt or message line, and the 1 after outputLines is the pane's title.
    // With one header line, one status line, two help lines and no output pane, 1 + 1 + 1 + 2 = 5
    // lines are reserved, and a 40-line terminal leaves 35 for the grid.
    layout.reserved = layout.headerLines + layout.statusLines + 1 + static_cast<int>(layout.help.size())
        + (shown.output ? layout.outputLines + 1 : 0);
    layout.tracksX = ROW_COLUMN_WIDTH + (shown.music ? MUSIC_COLUMN_WIDTH : 0);
    layout.minWidth = layout.tracksX + TRACK_COLUMN_WIDTH;
    layout.fits = COLS >= layout.minWidth && LINES - layout.reserved >= MIN_GRID_ROWS;
    return layout;
}

void Screen::draw(const Frame& frame)
{
    erase();
    const Session& session = frame.session;
    // Must be set before layout() is called, which reads it; readKey relies on it too until the
    // next draw. The values are matched to the members by position.
    shown = {!session.tracks().filesFound(), frame.child != nullptr, frame.music != nullptr,
             session.layout().hasNamedGroups()};
    Layout parts = layout();
    int width = COLS;
    if (!parts.fits) {
        std::string text = "terminal too small (" + std::to_string(width) + "x" + std::to_string(LINES)
            + "): make it at least " + std::to_string(parts.minWidth) + " columns and "
            + std::to_string(parts.reserved + MIN_GRID_ROWS) + " lines; keys do nothing until then";
        if (ignoredKeys > 0)
            text += " (" + std::to_string(ignoredKeys) + " ignored)";
        // The text may run on over several lines; the limit leaves the bottom right cell free.
        mvaddnstr(0, 0, text.c_str(), width * LINES - 1);
        refresh();
        return;
    }
    tracksX = parts.tracksX;
    headerLines = parts.headerLines;
    // Zero means no curve is drawn. The curve gets its columns when enough track columns still fit
    // beside it, and the tracks then move right by its width.
    curveX = 0;
    if (session.tracks().count() > 0
        && width >= tracksX + CURVE_COLUMN_WIDTH + MIN_TRACKS_BESIDE_CURVE * TRACK_COLUMN_WIDTH) {
        curveX = tracksX + 1;
        tracksX += CURVE_COLUMN_WIDTH;
    }
    // From here the order is fixed: scrolling needs gridRows and tracksX, and counting the visible
    // columns needs the firstColumn that scrolling settles.
    gridRows = LINES - parts.reserved;
    scrollToCursor(session);
    int columnCount = visibleColumns(session);
    drawHeader(frame, columnCount);
    drawGrid(frame, columnCount);
    int statusY = headerLines + gridRows;
    drawStatus(frame, statusY);
    if (shown.warning)
        drawWarning(frame, statusY + 1);
    int below = statusY + parts.statusLines;
    // An open prompt takes the line over, hiding the message until it closes.
    const std::string& line = frame.prompt.empty() ? frame.message : frame.prompt;
    mvaddnstr(below, 0, line.c_str(), width);
    for (size_t i = 0; i < parts.help.size(); ++i)
        mvaddnstr(below + 1 + static_cast<int>(i), 0, parts.help[i].c_str(), width);
    if (frame.child)
        drawOutputPane(*frame.child, below + 1 + static_cast<int>(parts.help.size()), parts.outputLines);
    refresh();
}

// Counts whole columns from firstColumn on; one that ends exactly at the right edge still fits.
// With tracksX 20, columns 12 wide and 80 terminal columns, five fit, as 20 + 5 * 12 = 80.
int Screen::visibleColumns(const Session& session) const
{
    const auto& columns = session.layout().columns();
    int x = tracksX;
    int count = 0;
    for (size_t c = static_cast<size_t>(firstColumn); c < columns.size(); ++c, ++count) {
        x += columnWidth(columns[c].folded);
        if (x > COLS)
            break;
    }
    return count;
}

void Screen::scrollToCursor(const Session& session)
{
    int64_t row = session.cursorRow();
    if (session.playing()) {
        // The keys coming up are what the author watches for.
        topRow = std::max<int64_t>(0, row - gridRows / 2);
    } else {
        // A few rows stay in sight beyond the cursor, so a jump never lands
        // on the edge with what follows it hidden.
        int64_t context = std::min<int64_t>(CONTEXT_ROWS, (gridRows - 1) / 2);
        // The cap at half the grid keeps the upper and lower limits from crossing on a short grid.
        // With 30 rows and a context of 4, a cursor at row 50 gives topRow 46 when it came from
        // below the rows in view's start, and 50 - 30 + 1 + 4 = 25 when it lies past their end,
        // leaving rows 51 to 54 under it.
        if (row < topRow + context)
            topRow = std::max<int64_t>(0, row - context);
        else if (row >= topRow + gridRows - context)
            topRow = row - gridRows + 1 + context;
    }
    const TrackLayout& layout = session.layout();
    if (layout.size() == 0) {
        firstColumn = 0;
        return;
    }
    int cursorColumn = layout.columnOf(session.cursorPosition());
    // Folding may have left fewer columns than at the last draw, so the old position is pulled
    // back into range before it is used as an index.
    firstColumn = std::min(firstColumn, static_cast<int>(layout.columns().size()) - 1);
    if (cursorColumn < firstColumn)
        firstColumn = cursorColumn;
    // Scroll right until the cursor's column fits, leaving at least that column.
    while (firstColumn < cursorColumn && visibleColumns(session) <= cursorColumn - firstColumn)
        ++firstColumn;
    // Columns that fold or go leave room at the right: use it for the ones on the left.
    const auto& columns = layout.columns();
    // Sums every column from firstColumn to the last, not just those in view, so nothing moves
    // while columns are still hidden at the right. With tracksX 20, 80 terminal columns and three
    // columns of 12, the end is at 56; two more columns on the left fit (68, then 80), and a third
    // would not.
    int rest = 0;
    for (size_t c = static_cast<size_t>(firstColumn); c < columns.size(); ++c)
        rest += columnWidth(columns[c].folded);
    while (firstColumn > 0 && tracksX + rest + columnWidth(columns[firstColumn - 1].folded) <= COLS)
        rest += columnWidth(columns[--firstColumn].folded);
}

void Screen::drawHeader(const Frame& frame, int columnCount)
{
    const Session& session = frame.session;
    const TrackStore& store = session.tracks();
    const TrackLayout& layout = session.layout();
    int y = headerLines - 1;
    mvaddstr(y, 0, rightAligned("row", 10).c_str());
    if (frame.music)
        mvaddstr(y, ROW_COLUMN_WIDTH, "low  high");
    // Leaves before anything asks for the cursor's track or column, which do not exist without
    // tracks.
    if (store.count() == 0) {
        mvaddnstr(y, tracksX, "no tracks yet: start the demo in this folder", std::max(0, COLS - tracksX));
        return;
    }
    // Besides drawing the ends, this sets the range that drawCurve needs, so the header must be
    // drawn before the grid.
    if (curveX > 0)
        drawCurveHeader(session, y);
    if (headerLines > 1)
        drawGroupNames(session, columnCount);
    int cursorColumn = layout.columnOf(session.cursorPosition());
    int x = tracksX;
    for (int i = 0; i < columnCount; ++i) {
        const TrackLayout::Column& column = layout.columns()[firstColumn + i];
        int attributes = firstColumn + i == cursorColumn ? A_BOLD | A_UNDERLINE : A_BOLD;
        int width = columnWidth(column.folded);
        // A folded group shows how many tracks it holds.
        std::string name = column.folded ? "[" + std::to_string(column.last - column.first + 1) + "]"
                                         : printable(layout.shortName(column.first));
        attron(attributes);
        // One cell less than the column's width keeps a gap between neighbouring names.
        mvaddnstr(y, x, name.c_str(), width - 1);
        attroff(attributes);
        x += width;
    }
}

// Joins neighbouring columns of the same group into one span. The inner loop does the counting,
// taking at least one column each time, and moves x along even for a nameless group, so later
// names stay above their columns. A group scrolled partly out of view has its name at its first
// visible column.
void Screen::drawGroupNames(const Session& session, int columnCount)
{
    const TrackLayout& layout = session.layout();
    int x = tracksX;
    for (int i = 0; i < columnCount;) {
        int group = layout.columns()[firstColumn + i].group;
        int start = x;
        for (; i < columnCount && layout.columns()[firstColumn + i].group == group; ++i)
            x += columnWidth(layout.columns()[firstColumn + i].folded);
        const std::string& name = layout.groups()[group].name;
        if (name.empty())
            continue;
        // The name, then a rule over the rest of the group's columns.
        int span = x - start - 1;
        // The span leaves the last cell free as a gap before the next group. For two columns of 12
        // it is 23: a name of three letters fills cells 0 to 2, cell 3 is blank, and the rule runs
        // from 4 to 22.
        std::string shown = printable(name).substr(0, static_cast<size_t>(span));
        attron(A_BOLD);
        mvaddstr(0, start, shown.c_str());
        attroff(A_BOLD);
        for (int rule = start + static_cast<int>(shown.size()) + 1; rule < start + span; ++rule)
            mvaddstr(0, rule, unicode ? "\u2500" : "-");
    }
}

void Screen::drawCurveHeader(const Session& session, int y)
{
    // The ends of the curve: the track's lowest and highest key.
    const sync_track& t = session.tracks().track(session.cursorTrack());
    if (sync_key_count(&t) == 0) {
        curveLow = curveHigh = 0.0f;
        mvaddnstr(y, curveX, "no keys", CURVE_CELLS);
        return;
    }
    // Starts from the first key rather than from 0, so a track with values between 50 and 60 uses
    // the curve's full width.
    curveLow = curveHigh = sync_key_at(&t, 0)->value;
    for (int i = 1; i < sync_key_count(&t); ++i) {
        curveLow = std::min(curveLow, sync_key_at(&t, i)->value);
        curveHigh = std::max(curveHigh, sync_key_at(&t, i)->value);
    }
    std::string ends = formatValue(curveLow, 5) + ".." + formatValue(curveHigh, 5);
    mvaddnstr(y, curveX, ends.c_str(), CURVE_CELLS);
}

void Screen::drawGrid(const Frame& frame, int columnCount)
{
    const Session& session = frame.session;
    const TrackLayout& layout = session.layout();
    for (int line = 0; line < gridRows; ++line) {
        // Computed in 64 bits so that a grid reaching past the last row is noticed before
        // narrowing; the lines beyond stay blank from the erase in draw.
        int64_t wideRow = topRow + line;
        if (wideRow > Session::LAST_ROW)
            break;
        auto row = static_cast<int32_t>(wideRow);
        int y = headerLines + line;
        drawRowLabel(frame, row, y);
        if (frame.music)
            drawMusic(*frame.music, row, y);
        if (curveX > 0)
            drawCurve(session, row, y);
        int x = tracksX;
        for (int i = 0; i < columnCount; ++i) {
            const TrackLayout::Column& column = layout.columns()[firstColumn + i];
            if (column.folded)
                drawFoldedCell(session, firstColumn + i, row, y, x);
            else
                drawCell(session, column.first, row, y, x);
            x += columnWidth(column.folded);
        }
    }
}

// Places one dot per row by scaling the value between the ends found by drawCurveHeader. With ends
// 0 and 10 and 12 cells, a value of 5 gives 5 / 10 * 11 = 5.5, rounded to cell 6.
void Screen::drawCurve(const Session& session, int32_t row, int y)
{
    if (sync_key_count(&session.tracks().track(session.cursorTrack())) == 0)
        return;
    double value = session.tracks().valueAt(session.cursorTrack(), row);
    // Widened to double first, because the difference of two large floats of opposite sign could
    // overflow to infinity.
    double span = double{curveHigh} - curveLow;
    // A flat track sits in the middle; otherwise lowest key left, highest right.
    int cell
        = span > 0.0 ? static_cast<int>(std::lround((value - curveLow) / span * (CURVE_CELLS - 1))) : CURVE_CELLS / 2;
    cell = std::clamp(cell, 0, CURVE_CELLS - 1);
    int attributes = colors ? COLOR_PAIR(LINEAR_PAIR) : 0;
    attron(attributes);
    mvaddstr(y, curveX + cell, unicode ? "\u2022" : "o");
    attroff(attributes);
}

// The fixed columns are 0 to 9 for the number, 10 for the playing mark, 11 for a bookmark and 12
// for the beat. When the demo has reported no row, no line is marked as playing.
void Screen::drawRowLabel(const Frame& frame, int32_t row, int y)
{
    const Session& session = frame.session;
    std::optional<int32_t> playingRow = session.demoRow();
    bool playing = playingRow && *playingRow == row;
    bool beat = frame.grid.isBeat(row);
    // A bar is looked for on beats alone, so a bar row is bold like other beats and differs by its
    // heavier mark.
    bool bar = beat && frame.grid.isBar(row);
    if (playing)
        attron(colors ? COLOR_PAIR(PLAYING_PAIR) : A_BOLD);
    // The music's beats are bold and marked, bars more strongly, so the eye
    // finds its way; the playing row carries a ">".
    int labelAttributes = (row == session.cursorRow() ? A_REVERSE : 0) | (beat ? A_BOLD : 0);
    attron(labelAttributes);
    mvprintw(y, 0, "%10d", row);
    attroff(labelAttributes);
    mvaddstr(y, 10, playing ? ">" : " ");
    if (playing)
        attroff(colors ? COLOR_PAIR(PLAYING_PAIR) : A_BOLD);
    if (frame.bookmarks.has(row)) {
        attron(A_BOLD);
        mvaddstr(y, 11, unicode ? "\u25c6" : "*");
        attroff(A_BOLD);
    }
    if (bar)
        mvaddstr(y, 12, unicode ? "\u2501" : "=");
    else if (beat)
        mvaddstr(y, 12, unicode ? "\u2500" : "-");
}

// The level counts eighths of a cell, so a level of 13 fills the first cell and 5 eighths of the
// second, or "#+" in ASCII. Empty cells become spaces, so the result spans the same number of
// cells at any level.
std::string Screen::bar(int level) const
{
    std::string text;
    for (int cell = 0; cell < MusicColumn::CELLS; ++cell) {
        int eighths = std::clamp(level - cell * 8, 0, 8);
        if (unicode)
            text += eighths == 0 ? " " : EIGHTHS[eighths];
        else
            text += eighths == 0 ? ' ' : eighths == 8 ? '#' : eighths >= 4 ? '+' : '.';
    }
    return text;
}

void Screen::drawMusic(const MusicColumn& music, int32_t row, int y)
{
    MusicColumn::Levels levels = music.at(row);
    // Low and high end side by side, each growing to the right; colour tells them apart too.
    int lowAttributes = colors ? COLOR_PAIR(LOW_PAIR) : 0;
    int highAttributes = colors ? COLOR_PAIR(HIGH_PAIR) : 0;
    attron(lowAttributes);
    mvaddstr(y, ROW_COLUMN_WIDTH, bar(levels.low).c_str());
    attroff(lowAttributes);
    attron(highAttributes);
    // The extra 1 leaves the cell between the two bars free for the beat mark.
    mvaddstr(y, ROW_COLUMN_WIDTH + MusicColumn::CELLS + 1, bar(levels.high).c_str());
    attroff(highAttributes);
    // Between the bars: a beat the tracker hears in the music at this row.
    if (music.beatHeardAt(row))
        mvaddstr(y, ROW_COLUMN_WIDTH + MusicColumn::CELLS, unicode ? "\u2022" : "*");
}

// Shows one of three things: a key's value with its mark, a dim interpolated value between the
// track's first and last key, or blanks outside them. `position` is the place in the layout, while
// the store is asked by track index, so trackAt must translate between them.
void Screen::drawCell(const Session& session, int position, int32_t row, int y, int x)
{
    const TrackStore& store = session.tracks();
    int track = session.layout().trackAt(position);
    const sync_track& t = store.track(track);
    std::string text;
    int attributes = 0;
    if (std::optional<sync_key> key = store.keyAt(track, row)) {
        text = rightAligned(formatValue(key->value, VALUE_WIDTH), VALUE_WIDTH) + " "
            + interpolationMark(key->interpolation);
        if (colors)
            attributes = COLOR_PAIR(STEP_PAIR + static_cast<int>(key->interpolation));
        attributes |= A_BOLD;
    } else if (sync_key_count(&t) >= 2 && sync_key_at(&t, 0)->row < row
               && row < sync_key_at(&t, sync_key_count(&t) - 1)->row) {
        // Two spaces stand where a key has its space and mark, so the numbers line up down the
        // column.
        text
            = rightAligned(formatValue(static_cast<float>(store.valueAt(track, row)), VALUE_WIDTH), VALUE_WIDTH) + "  ";
        attributes = A_DIM;
    } else {
        // Real spaces rather than nothing, so that the cursor's reverse and the block's underline
        // have cells to show on.
        text = std::string(TRACK_COLUMN_WIDTH - 1, ' ');
    }
    // The block's ends are layout positions, not track indexes, and both ends are included.
    Block block = session.selection();
    if (session.marking() && block.firstTrack <= position && position <= block.lastTrack && block.firstRow <= row
        && row <= block.lastRow)
        attributes |= A_UNDERLINE;
    if (track == session.cursorTrack() && row == session.cursorRow())
        attributes |= A_REVERSE;
    attron(attributes);
    mvaddnstr(y, x, text.c_str(), TRACK_COLUMN_WIDTH - 1);
    attroff(attributes);
}

void Screen::drawFoldedCell(const Session& session, int column, int32_t row, int y, int x)
{
    const TrackLayout& layout = session.layout();
    const TrackLayout::Column& folded = layout.columns()[column];
    bool anyKey = false;
    for (int position = folded.first; position <= folded.last && !anyKey; ++position)
        anyKey = session.tracks().keyAt(layout.trackAt(position), row).has_value();
    // The mark may take several bytes but fills one cell, which is why this text is drawn without
    // a length limit below. At a column width of 6 it is 2 + 1 + 2 = 5 cells, leaving one as a
    // gap.
    std::string text = std::string(FOLDED_COLUMN_WIDTH / 2 - 1, ' ') + (anyKey ? (unicode ? "\u25aa" : "#") : " ")
        + std::string(FOLDED_COLUMN_WIDTH / 2 - 1, ' ');
    int attributes = anyKey ? A_BOLD : 0;
    Block block = session.selection();
    // The underline needs the block to cover the whole group; a block over some of its tracks
    // leaves the folded cell plain.
    if (session.marking() && block.firstTrack <= folded.first && folded.last <= block.lastTrack && block.firstRow <= row
        && row <= block.lastRow)
        attributes |= A_UNDERLINE;
    // Compares columns, so the cursor shows here whichever of the group's tracks it is on.
    if (layout.columnOf(session.cursorPosition()) == column && row == session.cursorRow())
        attributes |= A_REVERSE;
    attron(attributes);
    mvaddstr(y, x, text.c_str());
    attroff(attributes);
}

void Screen::drawWarning(const Frame& frame, int y)
{
    const TrackStore& store = frame.session.tracks();
    std::string warning = "no " + store.fileBase() + "_*.track files here: tracks start empty";
    int attributes = A_BOLD | (colors ? COLOR_PAIR(ERROR_PAIR) | A_REVERSE : A_REVERSE);
    attron(attributes);
    // Spaces across the full width first, so the highlight reaches the right edge however short
    // the text is.
    mvaddnstr(y, 0, rightAligned("", COLS).c_str(), COLS);
    mvaddnstr(y, 0, warning.c_str(), COLS);
    attroff(attributes);
}

// Builds one string and cuts it at the terminal's width, so on a narrow terminal the later parts,
// such as the saving state and the preview's progress, are the first to go.
void Screen::drawStatus(const Frame& frame, int y)
{
    const Session& session = frame.session;
    std::string status
        = session.connected() ? "demo connected" : "waiting for a demo on 127.0.0.1:" + std::to_string(frame.port);
    status += " | row " + std::to_string(session.cursorRow());
    if (session.tracks().count() > 0) {
        status += " | track " + printable(session.tracks().track(session.cursorTrack()).name);
        const TrackLayout& layout = session.layout();
        const TrackLayout::Column& column = layout.columns()[layout.columnOf(session.cursorPosition())];
        if (column.folded)
            status += " | group " + printable(layout.groups()[column.group].name) + " folded";
    }
    status += session.playing() ? " | playing" : " | paused";
    if (std::optional<int32_t> demoRow = session.demoRow())
        status += " | demo at row " + std::to_string(*demoRow);
    if (session.marking())
        status += " | marking a block";
    const TrackStore& store = session.tracks();
    // A save under way is shown in place of the unsaved or saved state, not beside it.
    if (session.saving())
        status += " | saving: " + std::to_string(store.savedFiles()) + " of " + std::to_string(store.filesToSave())
            + " track files";
    else
        status += session.unsaved() ? " | unsaved changes" : " | all saved";
    // Progress is empty when no render runs, and then the separator is left out as well.
    if (std::string preview = frame.preview.progress(); !preview.empty())
        status += " | " + preview;
    attron(A_REVERSE);
    mvaddnstr(y, 0, rightAligned("", COLS).c_str(), COLS);
    mvaddnstr(y, 0, status.c_str(), COLS);
    attroff(A_REVERSE);
}

// Takes lineCount + 1 lines from y on: the title, then the output, which matches what layout()
// reserves.
void Screen::drawOutputPane(const ChildProcess& child, int y, int lineCount)
{
    const OutputLog& log = child.output();
    std::string title = "demo: " + child.commandLine() + " | " + child.state();
    if (log.scrolledBack() > 0)
        title += " | scrolled back " + std::to_string(log.scrolledBack()) + " lines";
    title += " | R restart, ( ) scroll";
    attron(A_REVERSE);
    mvaddnstr(y, 0, rightAligned("", COLS).c_str(), COLS);
    mvaddnstr(y, 0, title.c_str(), COLS);
    attroff(A_REVERSE);
    // The newest lines at the bottom, or the ones the view is scrolled back to.
    size_t end = log.size() - log.scrolledBack();
    size_t first = end > static_cast<size_t>(lineCount) ? end - static_cast<size_t>(lineCount) : 0;
    for (size_t i = first; i < end; ++i) {
        const OutputLog::Line& line = log.line(i);
        int attributes = 0;
        // Without colours the kinds still differ: a location is bold and underlined, an error
        // bold, a note dim.
        switch (line.kind) {
        case OutputLog::Kind::Plain:
            break;
        case OutputLog::Kind::Location:
            attributes = A_BOLD | (colors ? COLOR_PAIR(LOCATION_PAIR) : A_UNDERLINE);
            break;
        case OutputLog::Kind::Error:
            attributes = A_BOLD | (colors ? COLOR_PAIR(ERROR_PAIR) : 0);
            break;
        case OutputLog::Kind::Note:
            attributes = colors ? COLOR_PAIR(NOTE_PAIR) : A_DIM;
            break;
        }
        attron(attributes);
        mvaddnstr(y + 1 + static_cast<int>(i - first), 0, line.text.c_str(), COLS);
        attroff(attributes);
    }
}
