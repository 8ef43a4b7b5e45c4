// The output pane's log: bounded whatever the child writes, and each line
// told apart as the pane shows it.
#include <gtest/gtest.h>

#include "outputLog.h"

namespace {
using Stream = OutputLog::Stream;
using Kind = OutputLog::Kind;

// Feeds text to an OutputLog as a child's output would arrive, in pieces that need not end at a
// line end, and checks the stored lines, their kinds and the view's distance from the newest line.
// The log keeps state between writes, so the order of the calls decides the results.
void write(OutputLog& log, Stream stream, const std::string& text)
{
    log.append(stream, text.data(), text.size());
}

TEST(OutputLog, FloodsAndEndlessLinesStayWithinTheBounds)
{
    OutputLog log;
    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += "line " + std::to_string(i) + "\n";
    write(log, Stream::Out, flood);
    ASSERT_EQ(log.size(), OutputLog::KEPT_LINES);
    EXPECT_EQ(log.line(0).text, "line 4000");
    EXPECT_EQ(log.line(log.size() - 1).text, "line 4999");

    // Ten megabytes without a line end, in pieces, then the end.
    std::string piece(1 << 20, 'x');
    for (int i = 0; i < 10; ++i)
        write(log, Stream::Out, piece);
    // "tail" still belongs to the endless line and is lost in the cut; the line end closes it, and
    // "next" starts afresh.
    write(log, Stream::Out, "tail\nnext\n");
    const std::string& cut = log.line(log.size() - 2).text;
    EXPECT_EQ(cut, std::string(OutputLog::LONGEST_LINE, 'x') + OutputLog::CUT_MARK);
    EXPECT_EQ(log.line(log.size() - 1).text, "next");
}

TEST(OutputLog, LinesAreJoinedPerStreamCleanedAndClassified)
{
    OutputLog log;
    write(log, Stream::Out, "[shader] Shader 3");
    // This line is finished while the other stream's is still open, so it comes first in the log.
    write(log, Stream::Err, "0(12) : error C0000\n");
    write(log, Stream::Out, " loaded\r\nIn file post_frag.glsl\n[shader] Unable to compile shader 4\n");
    // The tab becomes a space, while the escape byte and both bytes of the accented letter each
    // become a question mark.
    write(log, Stream::Out, "Linker ERROR\tbad\x1b[31m\xc3\xa9\n");
    write(log, Stream::Out, "unfinished");
    // Without a line end the text becomes a line only on the flush, which must precede the note to
    // keep this order.
    log.flush();
    log.note("[exited with status 1]");

    const std::pair<std::string, Kind> expected[] = {
        {"0(12) : error C0000", Kind::Error},       {"[shader] Shader 3 loaded", Kind::Plain},
        {"In file post_frag.glsl", Kind::Location}, {"[shader] Unable to compile shader 4", Kind::Error},
        {"Linker ERROR bad?[31m??", Kind::Error},   {"unfinished", Kind::Plain},
        {"[exited with status 1]", Kind::Note},
    };
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log.line(i).text, expected[i].first);
        EXPECT_EQ(log.line(i).kind, expected[i].second) << log.line(i).text;
    }
}

TEST(OutputLog, AScrolledBackViewStaysOnItsLinesWhileNewOnesArrive)
{
    OutputLog log;
    write(log, Stream::Out, "a\nb\nc\nd\n");
    log.moveView(2);
    // Two new lines raise the distance from 2 to 4.
    write(log, Stream::Out, "e\nf\n");
    EXPECT_EQ(log.scrolledBack(), 4u);  // still ending at "b"
    // Moves beyond either end are clamped, here to 5 of 6 lines, so the oldest stays in view.
    log.moveView(100);
    EXPECT_EQ(log.scrolledBack(), log.size() - 1);
    log.moveView(-100);
    EXPECT_EQ(log.scrolledBack(), 0u);
    write(log, Stream::Out, "g\n");
    EXPECT_EQ(log.scrolledBack(), 0u);
}
}
