// Replacing a whole file: what a failure leaves, and a kill at any moment of
// any writer that replaces a file leaving the old file or the new one whole.
#include "jobFolder.h"
#include "killedSaves.h"
#include "process.h"
#include "replaceFile.h"
#include "results.h"
#include "segmentProgress.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Lists one level, names only. A set makes two listings comparable whatever order the directory
// yields them in.
std::set<std::string> namesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Runs body in a child process and gives back what it returned.
std::string inChild(const std::function<std::string()>& body)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        const std::string out = body();
        // A pipe may take fewer bytes than offered, so the rest is offered again from where the
        // last write stopped.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = write(ends[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Leaves without running destructors or exit handlers, so the child doesn't tear down its
        // copies of the parent's objects, such as the caller's TempDir.
        _exit(0);
    }
    // While the parent holds a writing end open, its read below would never meet the end of the
    // stream.
    close(ends[1]);
    std::string out;
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds blocks until
    // someone reads, and waiting first would then hang both.
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// ---- Failures ---------------------------------------------------------------

struct FailureCase {
    // Also names the test, and the test compares it with "FolderMissing" to work out the target.
    const char* name;
    // Makes the folder's trouble and gives the target; runs in a child.
    std::function<std::string(const TempDir&)> prepare;
    std::string reason;  // what follows "cannot write TARGET: "
    // Root passes permission checks, so a case that relies on them must run as an ordinary user.
    bool asNobody = false;
};

// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const FailureCase& f, std::ostream* os)
{
    *os << f.name;
}

class ReplaceFileFailure : public testing::TestWithParam<FailureCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFileFailure,
    testing::Values(FailureCase{"FolderNotWritable",
                                [](const TempDir& dir) {
                                    // The file has to exist before the folder loses its write
                                    // permission on the next line.
                                    writeFile(dir.file("old"), "old");
                                    fs::permissions(dir.path(),
                                                    fs::perms::owner_read | fs::perms::owner_exec
                                                        | fs::perms::group_read | fs::perms::group_exec
                                                        | fs::perms::others_read | fs::perms::others_exec);
                                    return dir.file("old");
                                },
                                "Permission denied", true},
                    FailureCase{"TargetIsADirectory",
                                [](const TempDir& dir) {
                                    fs::create_directory(dir.file("old"));
                                    // Read again by the parent at the end, to show that the
                                    // directory's contents survived.
                                    writeFile(dir.file("old/inside"), "old");
                                    return dir.file("old");
                                },
                                "Is a directory"},
                    FailureCase{"FolderMissing", [](const TempDir& dir) { return dir.file("gone/old"); },
                                "No such file or directory"},
                    FailureCase{"EveryTemporaryNameTaken",
                                [](const TempDir& dir) {
                                    writeFile(dir.file("old"), "old");
                                    // Takes the name of each attempt from 0 up. The process id is
                                    // the right one because prepare runs in the same child that
                                    // then calls replaceFile. The links point at a file that
                                    // doesn't exist, so a writer that followed one would create
                                    // "victim" and change the folder's listing.
                                    for (int n = 0; n < TEMPORARY_ATTEMPTS; ++n)
                                        fs::create_symlink(dir.file("victim"),
                                                           temporaryName(dir.file("old"), getpid(), n));
                                    return dir.file("old");
                                },
                                "every temporary name beside it is taken"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The child tries both ways of replacing, in one call and streamed, and returns a line for each,
// then "1" if the folder lists the same names, then the old contents if the target is a regular
// file.
TEST_P(ReplaceFileFailure, ReportsOneLineNamingTheFileAndLeavesEverythingAsItWas)
{
    const FailureCase& f = GetParam();
    TempDir dir;
    std::set<std::string> before;
    const std::string found = inChild([&] {
        const std::string target = f.prepare(dir);
        // Taken after the trouble is set up and before the first attempt. It fills the child's
        // copy only, so the comparison has to happen in the child too.
        before = namesIn(dir.path());
        // The user id goes last, because without root the process could no longer change its
        // groups. When the tests already run as an ordinary user nothing is dropped.
        if (f.asNobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return std::string("cannot drop privileges");
        std::string lines = failureTextOf(replaceFile(target, "new bytes")) + "\n";
        FileReplacement streamed;
        Result<> streaming = streamed.begin(target);
        // Each step runs only if the one before succeeded, so the first failure is the one
        // reported.
        if (streaming)
            streaming = streamed.write("new");
        if (streaming)
            streaming = streamed.commit();
        lines += failureTextOf(streaming) + "\n";
        lines += std::to_string(namesIn(dir.path()) == before) + "\n";
        if (fs::is_regular_file(target))
            lines += readFile(target) + "\n";
        return lines;
    });
    // The parent still has its own user id and gives the folder its write permission back, so its
    // files can be removed again.
    fs::permissions(dir.path(), fs::perms::owner_all);
    // Worked out anew, since the path prepare returned stayed in the child.
    const std::string target = f.name == std::string("FolderMissing") ? dir.file("gone/old") : dir.file("old");
    const std::string line = "cannot write " + target + ": " + f.reason + "\n";
    EXPECT_EQ(found, line + line + "1\n" + (fs::is_regular_file(target) ? "old\n" : ""));
    if (fs::is_directory(target)) {
        EXPECT_EQ(readFile(target + "/inside"), "old");
    }
}

TEST(ReplaceFile, FullFileSystemKeepsTheOldFileAndLeavesNoTemporary)
{
    TempDir dir;
    fs::create_directory(dir.file("full"));
    const std::string found = inChild([&] {
        // The mount lives in a namespace of the child's own and goes away with it. This takes
        // privileges, so a refusal becomes a skip.
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("skip: no private mount: ") + std::strerror(errno);
        const std::string full = dir.file("full");
        // Mounts are made private first; otherwise the small file system could spread to the
        // namespace the child came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0)
            return std::string("skip: cannot mount a small file system: ") + std::strerror(errno);
        writeFile(full + "/old", "old");
        // 64 KiB can't fit in the 16 KiB file system, so the space runs out while the new bytes
        // are written.
        const std::string why = failureTextOf(replaceFile(full + "/old", std::string(64 * 1024, 'n')));
        // Gathered in the child because the parent can't see into its mount. The last number
        // counts the names left, so 1 means only "old".
        return why + "\n" + readFile(full + "/old") + "\n" + std::to_string(namesIn(full).size());
    });
    // Skipping has to happen in the parent: in the child it would mark only a copy of the test.
    if (found.starts_with("skip: "))
        GTEST_SKIP() << found;
    EXPECT_EQ(found, "cannot write " + dir.file("full/old") + ": No space left on device\nold\n1");
}

TEST(ReplaceFile, KeepsTheModeOfTheFileItReplacesAndCreateRefusesAnExistingName)
{
    TempDir dir;
    const std::string target = dir.file("private");
    writeFile(target, "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(succeeded(replaceFile(target, "new")));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(target), "new");

    EXPECT_EQ(failureTextOf(createFile(target, "newer")), "cannot write " + target + ": File exists");
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"private"});
    // No file of this name exists yet, so there is no mode to keep and the one passed in applies.
    ASSERT_TRUE(succeeded(replaceFile(dir.file("script"), "#!/bin/sh\n", Durability::Synced, 0755)));
    EXPECT_EQ(fs::status(dir.file("script")).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                  | fs::perms::others_exec);
}

// ---- Killed mid-save --------------------------------------------------------

// A writer of one kind of file: writes version `which` (0 or 1) of it to
// `path`. Each version is large enough that a kill lands inside a write.
struct Writer {
    const char* name;
    // Some writers choose the name themselves: the job settings use only the folder of the path,
    // and the sync track ignores the path. This must then match the name they write.
    const char* file;
    std::function<void(const std::string& path, int which)> write;
};

void PrintTo(const Writer& w, std::ostream* os)
{
    *os << w.name;
}

std::string bulk(int which)
{
    return std::string(512 * 1024, which ? 'b' : 'a');
}

JobSettings jobSettings(int which)
{
    JobSettings settings;
    // The version number shows up here and in the job names with the same number of digits, so
    // both files have the same length and only their bytes tell them apart.
    settings.capture.output = "/tmp/out\nwith a line break " + std::to_string(which) + ".mp4";
    settings.folder = "/tmp";
    settings.program = "/bin/false";
    settings.segments = 2000;
    settings.frames = 2000;
    for (int k = 0; k < settings.segments; ++k)
        settings.segmentJobs.push_back(std::to_string(1000000 + which) + "_" + std::to_string(k));
    return settings;
}

// Results are thrown away, since the test judges a writer by the file it leaves on disk.
const Writer WRITERS[] = {
    {"ReplaceFile", "file", [](const std::string& path, int which) { (void)replaceFile(path, bulk(which)); }},
    {"StreamedReplacement", "video.mkv",
     [](const std::string& path, int which) {
         FileReplacement video;
         if (!video.begin(path))
             return;
         // 64 pieces of 8 KiB make 512 KiB, spread over many calls so that a kill can also fall
         // between two writes.
         for (int piece = 0; piece < 64; ++piece)
             if (!video.write(bulk(which).substr(0, 8192)))
                 return;
         (void)video.commit();
     }},
    {"SyncLibraryTrack", "sync_t.track",
     [](const std::string&, int which) {
         sync_device* device = sync_create_device("sync");
         sync_set_log(
             device, [](void*, sync_log_level, const char*) {}, nullptr);
         sync_track* track = const_cast<sync_track*>(sync_get_track(device, "t"));
         // Both versions have the same 20000 rows and differ only in the value, 0 or 1.
         for (int row = 0; row < 20000; ++row) {
             sync_key key{row, static_cast<float>(which), SYNC_INTERP_STEP};
             sync_set_key(track, &key);
         }
         sync_save_tracks(device);
         sync_destroy_device(device);
     }},
    {"FarmJobSettings", "job.toml",
     [](const std::string& path, int which) {
         (void)JobFolder(fs::path(path).parent_path()).write(jobSettings(which));
     }},
    {"FarmSegmentProgress", "segment-0000.progress",
     [](const std::string& path, int which) {
         SegmentProgress progress;
         progress.done = which;
         progress.host = std::string(200000, which ? 'b' : 'a');
         (void)writeProgress(path, progress);
     }},
};

class KilledSave : public testing::TestWithParam<Writer> {};

INSTANTIATE_TEST_SUITE_P(Writers, KilledSave, testing::ValuesIn(WRITERS),
                         [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

TEST_P(KilledSave, LeavesTheOldOrTheNewFileWholeAndOnlyItsOwnTemporaries)
{
    const Writer& w = GetParam();
    TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);  // the sync library saves beside the working folder
    const std::string target = dir.file(w.file);
    std::set<std::string> allowed;
    // Saves each version once undisturbed to learn its exact bytes. This also leaves a whole file
    // in place before the first kill.
    for (int which : {1, 0}) {
        w.write(target, which);
        allowed.insert(readFile(target));
    }
    // If both versions had the same bytes, the test couldn't tell an old file from a new one.
    ASSERT_EQ(allowed.size(), 2u);

    std::set<std::string> seen;
    bool temporaryLeft = false;
    // The first function does the save that gets killed; the second inspects the folder after each
    // kill and tidies it for the next.
    killSavesMidway(
        100, [&](int which) { w.write(target, which); },
        [&](pid_t pid, int kill) {
            const std::string bytes = readFile(target);
            // A failed ASSERT returns from this lambda only, not from the test.
            ASSERT_TRUE(allowed.count(bytes))
                << w.file << " after kill " << kill << " holds " << bytes.size() << " bytes of neither version";
            seen.insert(bytes);
            // Whatever else is there is a temporary the killed process named
            // after its target, in the one scheme, or the sync library's copy.
            for (const std::string& name : namesIn(dir.path())) {
                if (name == w.file || name == std::string(w.file) + ".bak")
                    continue;
                // The name must carry the id of the process just killed, so a leftover from an
                // earlier kill fails here as well.
                const bool own = temporaryWriter(name, target) == pid || temporaryWriter(name, target + ".bak") == pid;
                ASSERT_TRUE(own) << name << " left beside " << w.file << " by " << pid;
                temporaryLeft = true;
            }
            // The next writer's cleanup knows them for a dead process's.
            removeAbandonedTemporaries(target);
            // The backup copy has temporaries named after itself, which the cleanup for the target
            // doesn't cover.
            removeAbandonedTemporaries(target + ".bak");
            std::set<std::string> expected{w.file};
            if (fs::exists(target + ".bak"))
                expected.insert(std::string(w.file) + ".bak");
            ASSERT_EQ(namesIn(dir.path()), expected) << "after kill " << kill;
        });
    // These two keep the test from passing emptily: both versions must have turned up after kills,
    // and at least one kill must have left a temporary behind.
    EXPECT_EQ(seen.size(), allowed.size()) << "the kills never caught a save that had switched the files";
    EXPECT_TRUE(temporaryLeft) << "no kill landed inside a write";
}

}  // namespace
