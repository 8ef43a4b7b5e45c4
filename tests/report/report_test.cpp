#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "report.h"
#include "reportCapture.h"
#include "scriptedEditor.h"
#include "sync.h"
#include "syncReports.h"

using namespace std::chrono_literals;

namespace {
// Standard output and standard error replaced by pipes while it lives, so
// the default sink's bytes can be read back as a terminal would get them.
// Nothing may be checked while it lives: a failed check prints to standard
// output too.
class StandardStreams {
public:
    StandardStreams() : out(STDOUT_FILENO), err(STDERR_FILENO) {}

    // What reached each stream since the last look. Read without flushing:
    // a line still held in a stream's buffer is not there yet.
    std::string takeOut() { return out.take(); }
    std::string takeErr() { return err.take(); }

private:
    class Redirected {
    public:
        explicit Redirected(int fd) : fd(fd)
        {
            std::fflush(nullptr);
            int ends[2];
            if (pipe(ends) != 0)
                return;
            readEnd = ends[0];
            fcntl(readEnd, F_SETFL, O_NONBLOCK);
            saved = dup(fd);
            dup2(ends[1], fd);
            close(ends[1]);
        }
        ~Redirected()
        {
            std::fflush(nullptr);
            if (saved >= 0) {
                dup2(saved, fd);
                close(saved);
            }
            if (readEnd >= 0)
                close(readEnd);
        }
        std::string take()
        {
            std::string got;
            char chunk[4096];
            ssize_t count;
            while (readEnd >= 0 && (count = read(readEnd, chunk, sizeof chunk)) > 0)
                got.append(chunk, size_t(count));
            return got;
        }

    private:
        int fd;
        int readEnd = -1;
        int saved = -1;
    };

    Redirected out;
    Redirected err;
};

// Standard error on a pseudo-terminal while it lives, so the default sink
// takes it for a person's terminal; what reached it can be read back.
class Terminal {
public:
    Terminal()
    {
        std::fflush(nullptr);
        int follower = -1;
        if (openpty(&leader, &follower, nullptr, nullptr, nullptr) != 0)
            return;
        // Bytes as they are written: no line end turned into two.
        termios settings{};
        tcgetattr(follower, &settings);
        cfmakeraw(&settings);
        tcsetattr(follower, TCSANOW, &settings);
        fcntl(leader, F_SETFL, O_NONBLOCK);
        saved = dup(STDERR_FILENO);
        dup2(follower, STDERR_FILENO);
        close(follower);
    }
    ~Terminal()
    {
        std::fflush(nullptr);
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        if (leader >= 0)
            close(leader);
    }
    bool ok() const { return saved >= 0; }
    std::string take()
    {
        std::string got;
        char chunk[4096];
        ssize_t count;
        while ((count = read(leader, chunk, sizeof chunk)) > 0)
            got.append(chunk, size_t(count));
        return got;
    }

private:
    int leader = -1;
    int saved = -1;
};

// A report as the units make one.
Report said(Severity severity, std::string_view tag, std::string_view text, SourcePlace place = {})
{
    return {.severity = severity, .tag = tag, .text = text, .place = std::move(place)};
}

struct Printed {
    std::string out;
    std::string err;
    bool operator==(const Printed&) const = default;
};

void PrintTo(const Printed& printed, std::ostream* os)
{
    *os << "stdout \"" << printed.out << "\", stderr \"" << printed.err << "\"";
}
}

// The default sink in the runner, which names no program: notices and
// warnings on standard output, errors and progress on standard error, the
// tag in brackets and the place before the text, each line flushed at once
// so lines of both streams keep their order on a terminal.
TEST(Report, DefaultSinkFormatsTagAndPlaceAndPicksTheStreamBySeverity)
{
    struct Case {
        Report line;
        Printed expected;
    };
    const std::vector<Case> cases = {
        {said(Severity::notice, "shader", "Shader 3 loaded"), {"[shader] Shader 3 loaded\n", ""}},
        {said(Severity::warning, "shader", "Unable to compile shader 4"),
         {"[shader] Unable to compile shader 4\n", ""}},
        {said(Severity::error, "", "GLFW error 65544: no display"), {"", "GLFW error 65544: no display\n"}},
        {said(Severity::progress, "", "frame 3/10"), {"", "frame 3/10\n"}},
        {said(Severity::error, "sync", "failed to init"), {"", "[sync] failed to init\n"}},
        // A driver's log continues a report: untagged, and its closing line end shows an empty line.
        {said(Severity::warning, "", "0:1(1): error: one\n0:2(1): error: two\n"),
         {"0:1(1): error: one\n0:2(1): error: two\n\n", ""}},
        {said(Severity::notice, "", ""), {"\n", ""}},
        // The place as far as it is known.
        {said(Severity::warning, "project", "unknown key", SourcePlace{"kelvane.toml", 3, 7}),
         {"[project] kelvane.toml:3:7: unknown key\n", ""}},
        {said(Severity::warning, "project", "cannot read the music", SourcePlace{"kelvane.toml"}),
         {"[project] kelvane.toml: cannot read the music\n", ""}},
        {said(Severity::warning, "", "no such key", SourcePlace{"sync_zoom.txt", 12}),
         {"sync_zoom.txt:12: no such key\n", ""}},
        // Every line of a report carries its tag.
        {said(Severity::error, "audio", "one\ntwo"), {"", "[audio] one\n[audio] two\n"}},
    };
    std::vector<Printed> printed;
    {
        StandardStreams streams;
        for (const Case& c : cases) {
            report(c.line);
            printed.push_back({streams.takeOut(), streams.takeErr()});
        }
    }
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(printed[i], cases[i].expected) << "case " << i;
}

// A command-line program names itself "name: " and keeps its standard output
// for its answers, so its warnings join its errors.
TEST(Report, NamedProgramWritesItsNameAndItsWarningsOnStandardError)
{
    std::vector<Printed> printed;
    {
        StandardStreams streams;
        setReportProgram("kelvane-farm");
        for (const Report& line : {said(Severity::progress, "kelvane-farm", "segment 1 done in 2.0 s (1 of 2)"),
                                   said(Severity::warning, "sync", "cannot read sync_a.track: not a regular file"),
                                   said(Severity::warning, "kelvane-farm", "cannot write the progress"),
                                   said(Severity::notice, "shader", "Shader 3 loaded")}) {
            report(line);
            printed.push_back({streams.takeOut(), streams.takeErr()});
        }
        setReportProgram("");
    }
    EXPECT_EQ(printed,
              (std::vector<Printed>{{"", "kelvane-farm: segment 1 done in 2.0 s (1 of 2)\n"},
                                    {"", "[sync] cannot read sync_a.track: not a regular file\n"},
                                    {"", "kelvane-farm: cannot write the progress\n"},
                                    {"[shader] Shader 3 loaded\n", ""}}));
}

// The progress line on a terminal is rewritten in place; another line is
// drawn above it, and it comes back under that line; its end keeps the last
// one. In a log every progress line is a line of its own.
TEST(Report, TransientLineIsRewrittenInPlaceOnATerminalAndPlainInALog)
{
    const auto progress
        = [](std::string_view text) { report({.severity = Severity::progress, .text = text, .transient = true}); };
    const auto sequence = [&] {
        progress("frame 1/2");
        progress("frame 2/2");
        report(Severity::progress, "", "segment 1 done");
        progress("");
        report(Severity::progress, "", "written");
    };
    std::string onTerminal;
    {
        Terminal terminal;
        ASSERT_TRUE(terminal.ok());
        sequence();
        onTerminal = terminal.take();
    }
    std::string inLog;
    {
        StandardStreams streams;
        sequence();
        inLog = streams.takeErr();
    }
    EXPECT_EQ(onTerminal,
              "\r\033[Kframe 1/2\r\033[Kframe 2/2"
              "\r\033[Ksegment 1 done\n\r\033[Kframe 2/2"
              "\nwritten\n");
    EXPECT_EQ(inLog, "frame 1/2\nframe 2/2\nsegment 1 done\nwritten\n");
}

TEST(Report, ASinkGetsEachLineWithoutItsEndAndNullRestoresTheDefault)
{
    Printed afterwards;
    std::vector<ReportCapture::Line> reported;
    {
        StandardStreams streams;
        {
            ReportCapture said;
            report(Severity::error, "", "first\n\nthird\n");
            reported = said.reported();
        }
        report(Severity::notice, "", "back to the default");
        afterwards = {streams.takeOut(), streams.takeErr()};
    }
    EXPECT_EQ(
        reported,
        (std::vector<ReportCapture::Line>{
            {Severity::error, "first"}, {Severity::error, ""}, {Severity::error, "third"}, {Severity::error, ""}}));
    EXPECT_EQ(afterwards, (Printed{"back to the default\n", ""}));
}

// The runner hands the sync library's lines to the sink: its notices (a
// damaged track file) as warnings, its errors (an editor's unknown command)
// as errors, and the name the library gives itself as the tag.
TEST(Report, SyncLinesReachTheSinkAtTheirLevel)
{
    TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    writeFile("sync_damaged.track", std::string(1, '\x01'));  // a key count cut short
    writeFile("sync_other.track", std::string(1, '\x01'));

    sync_device* device = sync_create_device("sync");
    ASSERT_NE(device, nullptr);
    std::vector<std::string> tags;
    ReportCapture said;
    const auto keepTags
        = [](void* data, const Report& line) { static_cast<std::vector<std::string>*>(data)->emplace_back(line.tag); };
    reportSyncLines(device);
    sync_get_track(device, "damaged");

    ScriptedEditor editor;
    ASSERT_EQ(sync_tcp_connect_within(device, "127.0.0.1", editor.port(), 5000), 0);
    ASSERT_TRUE(editor.greeted());
    editor.send(Bytes{0xAB});
    EXPECT_TRUE(waitUntil([&] { return sync_update(device, 0, nullptr, nullptr) != 0; }, 10s));

    EXPECT_EQ(said.reported(),
              (std::vector<ReportCapture::Line>{
                  {Severity::warning,
                   "[sync] damaged track file sync_damaged.track: its key count is cut short, kept 0 keys"},
                  {Severity::error, "unknown cmd: ab"}}));
    // The tag is the sink's: the text no longer carries it.
    setReportSink(keepTags, &tags);
    sync_get_track(device, "other");
    setReportSink(nullptr, nullptr);
    EXPECT_EQ(tags, (std::vector<std::string>{"sync"}));
    sync_destroy_device(device);
    std::filesystem::current_path(previous);
}
