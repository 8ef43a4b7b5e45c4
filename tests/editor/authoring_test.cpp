// kelvane-edit as an author uses it beside the music: the beat grid on
// screen, bookmarks, and the warning about a folder without track files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "audioFormat.h"
#include "demoPeer.h"
#include "process.h"
#include "programs.h"
#include "tmuxEditor.h"

namespace {
using namespace std::chrono_literals;

// A light line for a beat and a heavy one for a bar. They are different characters, so a search
// for one never finds the other, and a row that must be empty is searched for both.
const char* const BEAT = "\u2500";
const char* const BAR = "\u2501";

// A mono 16-bit WAV at the programs' own rate: silence, except where a tone is asked for.
struct Tone {
    double from, to;  // seconds
    double lowHz, highHz;  // 0: that part is off
    // A tone with both parts on adds two sines, so this default peaks at 0.70 at most.
    double amplitude = 0.35;  // 1.0 is full scale
};

// Tones that overlap are summed without clipping, so the amplitudes sounding together must stay
// within 1.0 or the 16-bit sample overflows. Samples and header fields are copied as the host
// holds them, which gives a valid WAV on a little-endian machine.
std::string wavFile(double seconds, const std::vector<Tone>& tones)
{
    const int rate = audioFormat::SAMPLE_RATE;
    const auto frames = static_cast<uint32_t>(seconds * rate);
    std::string data;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        double t = static_cast<double>(frame) / rate, value = 0.0;
        for (const Tone& tone : tones) {
            // The end is exclusive: a tone from 1 s to 2 s at 23 rows a second fills rows 23 to 45
            // and leaves row 46 silent.
            if (t < tone.from || t >= tone.to)
                continue;
            for (double hz : {tone.lowHz, tone.highHz})
                if (hz > 0.0)
                    value += tone.amplitude * std::sin(2.0 * M_PI * hz * t);
        }
        auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
        data.append(reinterpret_cast<const char*>(&sample), 2);
    }
    auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // The 36 counts what follows the RIFF size field besides the samples: 4 bytes of "WAVE", 8 +
    // 16 of the format chunk and 8 of the data chunk's header. With one 16-bit channel a frame is
    // 2 bytes, hence rate * 2 bytes a second.
    return "RIFF" + le32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1)
        + le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(static_cast<uint32_t>(data.size())) + data;
}

// A screen line as cells (one code point each: the editor draws no wide characters).
std::u32string cells(const std::string& line)
{
    // Decodes UTF-8 so that an index is a screen column, which a byte offset is not once a line
    // holds box or block characters.
    std::u32string out;
    for (size_t i = 0; i < line.size();) {
        auto c = static_cast<unsigned char>(line[i]);
        int length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        // The mask drops the length bits of the lead byte. For E2 94 80 the length is 3 and the
        // mask 0x0f, leaving 2; the two following bytes add six bits each and make U+2500.
        char32_t point = length == 1 ? c : c & (0x7f >> length);
        for (int k = 1; k < length && i + k < line.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3f);
        out.push_back(point);
        i += length;
    }
    return out;
}

// Whether the music column's low or high bar of the row's line holds any block.
bool barShown(const std::string& line, bool high)
{
    std::u32string row = cells(line);
    // The low bar takes cells 14 to 17 and the high bar 19 to 22, with cell 18 between them. A
    // change to the editor's row layout has to be followed here.
    size_t first = high ? 19 : 14;  // after the row label, its marks and a space; the bars are 4 cells apart by 1
    // A line may end before the bar does, so the row's size bounds the loop and a short line
    // counts as an empty bar. The range runs from the full block, U+2588, down to the one-eighth
    // block, U+258F.
    for (size_t i = first; i < first + 4 && i < row.size(); ++i)
        if (row[i] >= U'\u2588' && row[i] <= U'\u258f')
            return true;
    return false;
}

// Callers pass the row between its separators, as in "| row 5 |", so that row 55 cannot satisfy a
// wait for row 5.
bool waitForStatus(const TmuxEditor& editor, const std::string& text)
{
    return editor.waitForScreen(text);
}

bool quit(const TmuxEditor& editor)
{
    editor.keys("q");
    return waitUntil([&] { return editor.exited(); }, 60s, 30ms);
}

TEST(EditorAuthoring, BeatLinesFallOnTheMusicsBeatsAndBracketsLandOnThem)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    TmuxEditor editor(dir.path(), "--port 0", 110, 72);
    ASSERT_NE(editor.port(), 0) << editor.screen();

    // Beat k at round(k * 23 * 60 / 175): 0, 8, 55 (k = 7) and 789 (k = 100), bars every fourth beat.
    std::string shown = editor.screen();
    // A beat lasts 23 * 60 / 175 = 7.886 rows. Beat 1 rounds up to row 8, beat 7 (55.2) down to
    // 55, and beat 8 (63.09) down to 63, which is a bar because 8 is a multiple of 4.
    EXPECT_NE(gridLine(shown, 0).find(BAR), std::string::npos) << shown;
    EXPECT_NE(gridLine(shown, 8).find(BEAT), std::string::npos) << shown;
    EXPECT_NE(gridLine(shown, 55).find(BEAT), std::string::npos) << shown;
    EXPECT_NE(gridLine(shown, 63).find(BAR), std::string::npos) << shown;
    for (int32_t row : {1, 7, 54, 56, 64}) {
        // A search in an empty line finds nothing either, so a row that is not on screen would
        // pass the two checks below.
        ASSERT_FALSE(gridLine(shown, row).empty()) << row;
        EXPECT_EQ(gridLine(shown, row).find(BEAT), std::string::npos) << row;
        EXPECT_EQ(gridLine(shown, row).find(BAR), std::string::npos) << row;
    }

    // Seven steps from row 0 reach beat 7 at row 55, and one back gives beat 6 at 47.3, so row 47.
    // From there the next beat is row 55 but the next bar is row 63, which tells `}` apart from
    // `]`.
    editor.keys("] ] ] ] ] ] ]");
    EXPECT_TRUE(waitForStatus(editor, "| row 55 |")) << editor.screen();
    editor.keys("[");
    EXPECT_TRUE(waitForStatus(editor, "| row 47 |")) << editor.screen();
    editor.keys("}");
    EXPECT_TRUE(waitForStatus(editor, "| row 63 |")) << editor.screen();
    editor.type("g820");
    editor.keys("Enter");
    ASSERT_TRUE(waitForStatus(editor, "| row 820 |")) << editor.screen();
    shown = editor.screen();
    // Beat 100 falls at 788.57, so row 789 shows that positions are rounded, and from the beat
    // number: adding up a rounded 8 rows a beat would have drifted to row 800.
    EXPECT_NE(gridLine(shown, 789).find(BAR), std::string::npos) << shown;
    EXPECT_EQ(gridLine(shown, 788).find(BEAT), std::string::npos) << shown;
    EXPECT_EQ(gridLine(shown, 790).find(BEAT), std::string::npos) << shown;
    // Starting between beats, `]` goes to the nearest beat ahead instead of moving a beat's
    // length. Beat 101 is at 796.46, row 796; two steps back pass beat 100 and end on beat 99,
    // 780.69, row 781.
    editor.type("g788");
    editor.keys("Enter ]");
    EXPECT_TRUE(waitForStatus(editor, "| row 789 |")) << editor.screen();
    editor.keys("]");
    EXPECT_TRUE(waitForStatus(editor, "| row 796 |")) << editor.screen();
    editor.keys("[ [");
    EXPECT_TRUE(waitForStatus(editor, "| row 781 |")) << editor.screen();
}

TEST(EditorAuthoring, TempoOptionsSetTheGridForAnotherDemo)
{
    struct Case {
        const char* arguments;
        const char* firstBeat;  // the row `]` moves to from row 0
        int32_t notABeat;
    };
    // At 24 rows a second a beat of 120 BPM lasts 24 * 60 / 120 = 12 rows. At 17 rows a second one
    // of 128 BPM lasts 7.97 rows, so beat 1 rounds to row 8, where cutting off the fraction would
    // give 7.
    const Case cases[] = {
        {"--bpm 120 --row-rate 24", "| row 12 |", 8},
        {"--bpm 120 --rows-per-beat 4", "| row 4 |", 3},  // 8 rows a second
        {"--bpm 128", "| row 8 |", 7},  // 17 rows a second: beat 3 at 24, not 23
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir dir;
        TmuxEditor editor(dir.path(), std::string("--port 0 ") + c.arguments);
        ASSERT_NE(editor.port(), 0) << editor.screen();
        EXPECT_EQ(gridLine(editor.screen(), c.notABeat).find(BEAT), std::string::npos) << editor.screen();
        editor.keys("]");
        EXPECT_TRUE(waitForStatus(editor, c.firstBeat)) << editor.screen();
    }
    TempDir dir;
    TmuxEditor editor(dir.path(), "--port 0 --bpm 128");
    ASSERT_NE(editor.port(), 0);
    // One step cannot show whether fractions add up correctly; the third beat, at 23.9 rows, can.
    editor.keys("] ] ]");
    EXPECT_TRUE(waitForStatus(editor, "| row 24 |")) << editor.screen();
}

TEST(EditorAuthoring, NumericOptionsOutsideTheirRangeAreRefusedAtOnce)
{
    TempDir dir;
    writeFile(dir.file("fixture.wav"), wavFile(1.0, {{0.0, 1.0, 60.0, 0.0}}));
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    // "nan" parses as a number and so must fail the range check, although every ordered comparison
    // with it is false. "fast" fails earlier, as no number at all. The bounds are tried from just
    // outside, such as 257 and 10001.
    const Case cases[] = {
        {{"--bpm", "0"}, "--bpm: '0' is not within 1 to 1000"},
        {{"--bpm", "fast"}, "--bpm: 'fast' is not a number"},
        {{"--bpm", "nan"}, "--bpm: 'nan' is not within 1 to 1000"},
        {{"--bpm", "1001"}, "--bpm: '1001' is not within 1 to 1000"},
        {{"--row-rate", "0"}, "--row-rate: '0' is not within 1 to 10000"},
        {{"--rows-per-beat", "-8"}, "--rows-per-beat: '-8' is not within 1 to 256"},
        {{"--rows-per-beat", "257"}, "--rows-per-beat: '257' is not within 1 to 256"},
        {{"--rows-per-beat", "4.5"}, "--rows-per-beat: '4.5' is not a whole number"},
        {{"--port", "65536"}, "--port: '65536' is not within 0 to 65535"},
        {{"--port", "-1"}, "--port: '-1' is not within 0 to 65535"},
        {{"--bpm", "1", "--rows-per-beat", "8"},  // 0.13 rows a second
         "8 rows per beat at 1 BPM make less than one row a second; give --row-rate"},
        {{"--row-rate", "10001"}, "--row-rate: '10001' is not within 1 to 10000"},
        // A row rate that once made the music column ask for gigabytes.
        {{"--music", dir.file("fixture.wav"), "--row-rate", "100000000"},
         "--row-rate: '100000000' is not within 1 to 10000"},
        {{"--bmp", "120"}, "unknown option '--bmp' (see --help)"},
        {{"--port"}, "--port needs a value"},
        {{"--run"}, "--run needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{KELVANE_EDIT_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // An option given without its value has no second argument, so the trace must not index
        // it.
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        Process editor(argv, {});
        // Status 2 is for a refused command line. The whole of standard error is compared, so a
        // second message after the refusal fails the test too.
        EXPECT_EQ(editor.waitForExit(10s), 2);
        EXPECT_EQ(editor.standardError(), "kelvane-edit: " + c.line + "\n");
    }
}

// What follows --run is the demo's command line, its options too: none of
// them is the editor's to refuse.
TEST(EditorAuthoring, EverythingAfterRunIsTheDemosCommandLine)
{
    TempDir dir;
    Process editor({KELVANE_EDIT_BINARY, "--port", "0", "--run", "true", "--port", "x", "--no-such-option"},
                   {dir.path(), {}});
    // Status 1 and not 2: the command line was accepted, and the editor stopped at the next thing
    // it needs.
    EXPECT_EQ(editor.waitForExit(10s), 1) << "no terminal here, after the options were taken";
    EXPECT_EQ(editor.standardError(), "kelvane-edit: needs a terminal\n");
}

TEST(EditorAuthoring, MusicColumnAtTheFastestRowRateStillFallsOnTheRowsTheSoundCovers)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    // A low tone from 1 s to 2 s: rows 10,000 to 19,999.
    writeFile(dir.file("fixture.wav"), wavFile(3.0, {{1.0, 2.0, 60.0, 0.0}}));
    // 10000 is the highest row rate the option accepts. A 60 Hz cycle then lasts about 167 rows,
    // so a single row covers only a sliver of the wave, yet its bar has to show.
    TmuxEditor editor(dir.path(), "--port 0 --row-rate 10000 --music fixture.wav", 110, 40);
    ASSERT_NE(editor.port(), 0) << editor.screen();
    // The last silent and first sounding row, then the last sounding and first silent one. They
    // lie too far apart for a 40-line screen, so each is jumped to before its line is read.
    for (auto [row, sounding] : {std::pair{9999, false}, {10000, true}, {19999, true}, {20000, false}}) {
        SCOPED_TRACE("row " + std::to_string(row));
        editor.type("g" + std::to_string(row));
        editor.keys("Enter");
        ASSERT_TRUE(waitForStatus(editor, "| row " + std::to_string(row) + " |")) << editor.screen();
        std::string line = gridLine(editor.screen(), row);
        EXPECT_EQ(barShown(line, false), sounding) << line;
    }
}

TEST(EditorAuthoring, BookmarksSurviveARestartAndJumpBothWays)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    {
        TmuxEditor editor(dir.path());
        ASSERT_NE(editor.port(), 0) << editor.screen();
        // Set out of order on purpose: the file is expected in ascending order.
        for (const char* row : {"40", "5", "300"}) {
            editor.type(std::string("g") + row);
            editor.keys("Enter m");
            ASSERT_TRUE(editor.waitForScreen(std::string("bookmark at row ") + row)) << editor.screen();
        }
        editor.keys("m");  // again at 300: removed
        ASSERT_TRUE(editor.waitForScreen("removed the bookmark at row 300")) << editor.screen();
        // The first editor has to be gone before the file is read and a second one is started in
        // the same folder.
        ASSERT_TRUE(quit(editor));
    }
    EXPECT_EQ(readFile(dir.file("sync.bookmarks")), "5\n40\n");

    TmuxEditor editor(dir.path());
    ASSERT_NE(editor.port(), 0) << editor.screen();
    EXPECT_NE(gridLine(editor.screen(), 5).find("\u25c6"), std::string::npos) << editor.screen();
    editor.type(">");
    EXPECT_TRUE(waitForStatus(editor, "| row 5 |")) << editor.screen();
    editor.type(">");
    EXPECT_TRUE(waitForStatus(editor, "| row 40 |")) << editor.screen();
    // The search does not wrap round. The `<` that follows reaches row 5, which it could do only
    // if the cursor had stayed on row 40.
    editor.type(">");
    EXPECT_TRUE(editor.waitForScreen("no bookmark after row 40")) << editor.screen();
    editor.type("<");
    EXPECT_TRUE(waitForStatus(editor, "| row 5 |")) << editor.screen();
    editor.type("<");
    EXPECT_TRUE(editor.waitForScreen("no bookmark before row 5")) << editor.screen();
}

TEST(EditorAuthoring, BookmarkLinesThatAreNotRowsAreKeptAndShownUntilAKey)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    writeFile(dir.file("sync.bookmarks"), "40\n# the drop\n5\n\n<<<<<<< ours\n");
    TmuxEditor editor(dir.path());
    ASSERT_NE(editor.port(), 0) << editor.screen();
    // Still there once the editor has said where it listens.
    EXPECT_TRUE(editor.waitForScreen("sync.bookmarks:2:1: not a row, kept as it is (and 1 more lines)"))
        << editor.screen();
    EXPECT_NE(gridLine(editor.screen(), 5).find("\u25c6"), std::string::npos) << editor.screen();

    editor.type("g10");
    editor.keys("Enter m");
    ASSERT_TRUE(editor.waitForScreen("bookmark at row 10")) << editor.screen();
    EXPECT_EQ(editor.screen().find("not a row"), std::string::npos) << editor.screen();
    // The editor is still running, so setting a bookmark writes the file at once. The rows come
    // first, sorted, then the kept lines in their old order; the blank line is dropped.
    EXPECT_EQ(readFile(dir.file("sync.bookmarks")), "5\n10\n40\n# the drop\n<<<<<<< ours\n");
}

TEST(EditorAuthoring, WarnsWhenTheFolderHoldsNoTrackFilesOfItsBaseName)
{
    struct Case {
        std::vector<std::string> files;
        const char* arguments;
        const char* warning;  // nullptr: none
    };
    // A file counts when its name is the base name, an underscore, anything or nothing, and
    // ".track"; "sync_.track" is enough.
    const Case cases[] = {
        {{}, "--port 0", "no sync_*.track files here: tracks start empty"},
        {{"other_zoom.track", "sync_zoom.txt", "sync.bookmarks"},
         "--port 0",
         "no sync_*.track files here: tracks start empty"},
        {{"sync_zoom.track"}, "--port 0", nullptr},
        {{"sync_.track"}, "--port 0", nullptr},
        {{"other_zoom.track"}, "--port 0 --base other", nullptr},
        {{"sync_zoom.track"}, "--port 0 --base other", "no other_*.track files here: tracks start empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + std::string(", ") + std::to_string(c.files.size()) + " files");
        TempDir dir;
        // Every file gets the same valid track bytes, so the cases differ by name alone.
        for (const std::string& file : c.files)
            writeFile(dir.file(file), trackFile({{0, 1.0f, 0}}));
        TmuxEditor editor(dir.path(), c.arguments);
        ASSERT_NE(editor.port(), 0) << editor.screen();
        // A missing warning proves something only once the screen is drawn, so the status line is
        // awaited first.
        ASSERT_TRUE(editor.waitForScreen("| paused")) << editor.screen();
        std::string shown = editor.screen();
        if (c.warning)
            EXPECT_NE(shown.find(c.warning), std::string::npos) << shown;
        else
            EXPECT_EQ(shown.find("files here"), std::string::npos) << shown;
    }
}

TEST(EditorAuthoring, MusicColumnShowsBarsExactlyOnTheRowsTheSoundCoversLowAndHighApart)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    // At 23 rows a second: a low tone on rows 23-45, a high one on 69-91, both on 115-137.
    writeFile(dir.file("fixture.wav"),
              wavFile(7.0, {{1.0, 2.0, 60.0, 0.0}, {3.0, 4.0, 0.0, 6000.0}, {5.0, 6.0, 60.0, 6000.0}}));
    // 180 lines keep every row up to 165 on one screen, so a single capture serves all the spans.
    TmuxEditor editor(dir.path(), "--port 0 --music fixture.wav", 110, 180);
    ASSERT_NE(editor.port(), 0) << editor.screen();
    ASSERT_TRUE(editor.waitForScreen("low  high")) << editor.screen();
    std::string shown = editor.screen();

    struct Span {
        int32_t first, last;
        bool low, high;
    };
    // The music ends at 7 * 23 = row 161, so the last span also covers rows beyond its end, which
    // must stay empty.
    const Span spans[]
        = {{0, 22, false, false},   {23, 45, true, false},  {46, 68, false, false},  {69, 91, false, true},
           {92, 114, false, false}, {115, 137, true, true}, {138, 165, false, false}};
    for (const Span& span : spans) {
        for (int32_t row = span.first; row <= span.last; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            std::string line = gridLine(shown, row);
            // A row that is off screen would otherwise pass as silent.
            ASSERT_FALSE(line.empty()) << shown;
            // Every row, edges included, must show some bar or none. Which bar it is gets checked
            // two rows in from each end: for rows 23 to 45, on rows 25 to 43.
            bool sounding = span.low || span.high;
            EXPECT_EQ(barShown(line, false) || barShown(line, true), sounding) << line;
            // The edge rows see a little of the tone's start and end in the
            // analysis window; inside a span the other end stays empty.
            if (sounding && row > span.first + 1 && row < span.last - 1) {
                EXPECT_EQ(barShown(line, false), span.low) << line;
                EXPECT_EQ(barShown(line, true), span.high) << line;
            }
        }
    }
}

// Clicks at 120 BPM on a grid of 8 rows a second, 4 rows a beat: the beats
// the tracker hears are marked between the bars, on the grid's beat rows.
TEST(EditorAuthoring, MusicColumnMarksTheBeatsTheTrackerHearsBesideTheGridsOwn)
{
    TempDir dir;
    writeFile(dir.file("sync_zoom.track"), trackFile({{0, 1.0f, 0}}));
    // A quiet hum under the clicks: the tracker gives no beat in digital silence.
    std::vector<Tone> clicks{{0.0, 20.0, 50.0, 0.0, 0.003}};
    // 120 BPM puts a click every 0.5 s, which is 4 rows, and 40 clicks fill the 20 seconds. Each
    // is a 0.02 s burst at the default amplitude.
    for (int beat = 0; beat < 40; ++beat)
        clicks.push_back({beat * 0.5, beat * 0.5 + 0.02, 0.0, 1000.0});
    writeFile(dir.file("clicks.wav"), wavFile(20.0, clicks));
    TmuxEditor editor(dir.path(), "--port 0 --music clicks.wav --bpm 120 --rows-per-beat 4", 110, 90);
    ASSERT_TRUE(editor.waitForScreen("low  high")) << editor.screen();
    const std::string shown = editor.screen();
    int marked = 0;
    for (int32_t row = 0; row < 80; ++row) {
        ASSERT_FALSE(gridLine(shown, row).empty()) << shown;
        const std::u32string line = cells(gridLine(shown, row));  // ends where its drawing does
        // Cell 18 is the gap between the two bars, where a heard beat gets its dot. Lines that end
        // earlier have none.
        if (line.size() <= 18 || line[18] != U'\u2022')
            continue;
        ++marked;
        EXPECT_EQ(row % 4, 0) << "a beat heard off the grid's beats, at row " << row;
    }
    // The tracker needs a second or two of the music before it is sure of a beat.
    EXPECT_GE(marked, 15) << "most of the 20 beats on screen are heard: " << shown;
}

TEST(EditorAuthoring, MusicThatCannotBeReadStopsTheEditorWithTheReason)
{
    TempDir dir;
    writeFile(dir.file("notes.txt"), "not music");
    mkdir(dir.file("music.wav").c_str(), 0755);
    // An empty name is asked for by name too.
    const std::pair<std::string, const char*> cases[] = {{dir.file("notes.txt"), "not audio"},
                                                         {dir.file("missing.wav"), "no such file"},
                                                         {dir.file("music.wav"), "it is a folder"},
                                                         {"", "no such file"}};
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        Process editor({KELVANE_EDIT_BINARY, "--music", file}, {});
        EXPECT_EQ(editor.waitForExit(10s), 1);
        // A missing terminal also ends with status 1, so only the text shows that the music was
        // the reason. The search allows more detail after it.
        EXPECT_NE(editor.standardError().find("kelvane-edit: cannot read music from " + file + ": " + reason),
                  std::string::npos)
            << editor.standardError();
    }
}
}
