#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "process.h"
#include "shaderProgram.h"
#include "shaderTestKit.h"

// The change check runs twice a second for two programs, so it must cost one
// stat per watched file and read nothing. This test executable defines stat,
// fopen and open itself, forwarding to the C library, to see every call made on
// the test's own files, from this code and from the libraries it uses.
namespace {
struct FileCall {
    std::string kind;  // "stat" or "open"
    std::string path;
    bool operator==(const FileCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileCall& call)
{
    return out << call.kind << " " << call.path;
}

std::mutex callsMutex;
std::string watchedPrefix;  // empty while not recording
std::vector<FileCall> calls;

void note(const char* kind, const char* path)
{
    std::lock_guard lock(callsMutex);
    if (!watchedPrefix.empty() && path && std::string_view(path).starts_with(watchedPrefix))
        calls.push_back({kind, path});
}

// Every call on files below prefix while it lives.
class FileCallRecorder {
public:
    explicit FileCallRecorder(const std::string& prefix)
    {
        std::lock_guard lock(callsMutex);
        calls.clear();
        watchedPrefix = prefix;
    }
    ~FileCallRecorder()
    {
        std::lock_guard lock(callsMutex);
        watchedPrefix.clear();
    }
    std::vector<FileCall> recorded() const
    {
        std::lock_guard lock(callsMutex);
        return calls;
    }
};
}

extern "C" int stat(const char* __restrict path, struct stat* __restrict status) noexcept
{
    using Stat = int (*)(const char*, struct stat*);
    static Stat real = reinterpret_cast<Stat>(dlsym(RTLD_NEXT, "stat"));
    note("stat", path);
    return real(path, status);
}

extern "C" FILE* fopen(const char* __restrict path, const char* __restrict mode)
{
    using Open = FILE* (*)(const char*, const char*);
    static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
    note("open", path);
    return real(path, mode);
}

// The shader files are opened with open(2), so a named pipe can be refused
// without waiting on it.
extern "C" int open(const char* path, int flags, ...)
{
    using Open = int (*)(const char*, int, ...);
    static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    note("open", path);
    return real(path, flags, mode);
}

namespace {
class WatchCost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.ok());
        ASSERT_FALSE(dir.path().empty());
        writeFile(vertex, PASS_THROUGH_VERTEX);
        writeFile(lib, "float one() { return 1.0; }\n");
        writeFile(main,
                  "#version 410 core\nout vec4 c;\n#ifdef NEVER\n#include \"lib.glsl\"\n#endif\n"
                  "#include \"lib.glsl\"\nvoid main() { c = vec4(one()); }\n");
    }

    GlWindow window;
    TempDir dir;
    std::string vertex = dir.file("vert.glsl");
    std::string main = dir.file("main.glsl");
    std::string lib = dir.file("lib.glsl");
};

TEST_F(WatchCost, UnchangedCheckStatsEachWatchedFileOnceAndOpensNothing)
{
    ShaderProgram program(vertex, main, "");
    FileCallRecorder recorder(dir.path());
    EXPECT_FALSE(program.reload());
    // Fragment files first (the library is watched once per include), then the vertex file.
    EXPECT_EQ(recorder.recorded(),
              (std::vector<FileCall>{{"stat", main}, {"stat", lib}, {"stat", lib}, {"stat", vertex}}));
}

TEST_F(WatchCost, CheckStopsAtTheFirstChangedFileBeforeReadingAnything)
{
    ShaderProgram program(vertex, main, "");
    ASSERT_TRUE(waitForLaterFileTime(lib));
    writeFile(lib, "float one() { return 0.5; }\n");

    FileCallRecorder recorder(dir.path());
    EXPECT_TRUE(program.reload());
    std::vector<FileCall> recorded = recorder.recorded();
    auto firstOpen
        = std::find_if(recorded.begin(), recorded.end(), [](const FileCall& call) { return call.kind == "open"; });
    EXPECT_EQ(std::vector<FileCall>(recorded.begin(), firstOpen),
              (std::vector<FileCall>{{"stat", main}, {"stat", lib}}));
    ASSERT_NE(firstOpen, recorded.end());
    EXPECT_EQ(firstOpen->path, vertex);  // the rebuild reads the stages in build order
}
}
