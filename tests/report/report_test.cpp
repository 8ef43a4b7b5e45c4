#include <gtest/gtest.h>

#include <fcntl.h>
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

// The default writes exactly what the programs always printed: each line and
// a line end, notices on standard output and the rest on standard error,
// flushed at once so lines of both streams keep their order on a terminal.
TEST(Report, DefaultSinkPrintsEachLevelOnItsStreamAtOnce)
{
    struct Case {
        ReportLevel level;
        std::string text;
        Printed expected;
    };
    const std::vector<Case> cases = {
        {ReportLevel::notice, "[shader] Shader 3 loaded", {"[shader] Shader 3 loaded\n", ""}},
        {ReportLevel::progress,
         "kelvane-farm: segment 1 done in 2.0 s (1 of 2)",
         {"", "kelvane-farm: segment 1 done in 2.0 s (1 of 2)\n"}},
        {ReportLevel::error, "GLFW error 65544: no display", {"", "GLFW error 65544: no display\n"}},
        // A driver's log ends in a line end: the empty line after it shows, as it always did.
        {ReportLevel::notice,
         "0:1(1): error: one\n0:2(1): error: two\n",
         {"0:1(1): error: one\n0:2(1): error: two\n\n", ""}},
        {ReportLevel::notice, "", {"\n", ""}},
        {ReportLevel::error,
         "usage: kelvane-edit [--port N]\n  --help  show this help",
         {"", "usage: kelvane-edit [--port N]\n  --help  show this help\n"}},
    };
    std::vector<Printed> printed;
    {
        StandardStreams streams;
        for (const Case& c : cases) {
            report(c.level, c.text);
            printed.push_back({streams.takeOut(), streams.takeErr()});
        }
    }
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(printed[i], cases[i].expected) << "case " << i;
}

TEST(Report, ASinkGetsEachLineWithoutItsEndAndNullRestoresTheDefault)
{
    Printed afterwards;
    std::vector<ReportCapture::Line> reported;
    {
        StandardStreams streams;
        {
            ReportCapture said;
            report(ReportLevel::error, "first\n\nthird\n");
            reported = said.reported();
        }
        report(ReportLevel::notice, "back to the default");
        afterwards = {streams.takeOut(), streams.takeErr()};
    }
    EXPECT_EQ(reported,
              (std::vector<ReportCapture::Line>{{ReportLevel::error, "first"},
                                                {ReportLevel::error, ""},
                                                {ReportLevel::error, "third"},
                                                {ReportLevel::error, ""}}));
    EXPECT_EQ(afterwards, (Printed{"back to the default\n", ""}));
}

// The runner hands the sync library's lines to the sink: its notices (a
// damaged track file) as notices, its errors (an editor's unknown command)
// as errors.
TEST(Report, SyncLinesReachTheSinkAtTheirLevel)
{
    TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    writeFile("sync_damaged.track", std::string(1, '\x01'));  // a key count cut short

    sync_device* device = sync_create_device("sync");
    ASSERT_NE(device, nullptr);
    ReportCapture said;
    reportSyncLines(device);
    sync_get_track(device, "damaged");

    ScriptedEditor editor;
    ASSERT_EQ(sync_tcp_connect_within(device, "127.0.0.1", editor.port(), 5000), 0);
    ASSERT_TRUE(editor.greeted());
    editor.send(Bytes{0xAB});
    EXPECT_TRUE(waitUntil([&] { return sync_update(device, 0, nullptr, nullptr) != 0; }, 10s));

    EXPECT_EQ(said.reported(),
              (std::vector<ReportCapture::Line>{
                  {ReportLevel::notice,
                   "[sync] damaged track file sync_damaged.track: its key count is cut short, kept 0 keys"},
                  {ReportLevel::error, "unknown cmd: ab"}}));
    sync_destroy_device(device);
    std::filesystem::current_path(previous);
}
