// The editor's own small files, the bookmarks and the folded groups, as a
// person may leave them: a pipe or a device where the file should be, a file
// far too large, and lines saved with CRLF line ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "bookmarks.h"
#include "foldedGroups.h"
#include "messages.h"
#include "process.h"

namespace fs = std::filesystem;

TEST(EditorFiles, BookmarksOrFoldsThatAreNoRegularFileAreSaidAndNeverWrittenOver)
{
    struct Kind {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string why;
    };
    const Kind kinds[] = {
        {"a pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         "not a regular file"},
        {"a file of 2 MiB", [](const std::string& path) { writeFile(path, std::string(2 << 20, '1')); },
         "larger than 1 MiB"},
    };
    for (const Kind& kind : kinds) {
        for (const std::string file : {"sync.bookmarks", "sync.folds"}) {
            SCOPED_TRACE(kind.name + " as " + file);
            TempDir folder;
            const std::string path = folder.file(file);
            kind.make(path);
            const auto before = fs::symlink_status(path).type();
            const auto size = fs::is_regular_file(fs::symlink_status(path)) ? fs::file_size(path) : 0;
            Messages messages;
            const ReportsToMessages onScreen(messages);
            if (file == "sync.bookmarks") {
                Bookmarks bookmarks(path);
                bookmarks.toggle(8);
                EXPECT_TRUE(bookmarks.has(8)) << "kept for this run";
            } else {
                FoldedGroups folds(path);
                folds.save({"cam"});
            }
            EXPECT_TRUE(messages.contains("cannot read " + path + ": " + kind.why + "; it is left as it is"))
                << messages.latest();
            EXPECT_EQ(fs::symlink_status(path).type(), before) << "written over";
            if (size) {
                EXPECT_EQ(fs::file_size(path), size) << "written over";
            }
        }
    }
}

TEST(EditorFiles, FoldsFileHonoursCrlfLinesAndWritesBackEveryLineItKeeps)
{
    TempDir folder;
    const std::string path = folder.file("sync.folds");
    writeFile(path, "cam\r\nlight\na\rb\nfx\r\n\r\n");
    FoldedGroups folds(path);
    EXPECT_EQ(folds.names(), (std::set<std::string>{"cam", "light", "a\rb", "fx"}));

    // light unfolded, new folded: the lines read are written back as they were.
    folds.save({"cam", "a\rb", "fx", "new"});
    EXPECT_EQ(readFile(path), "a\rb\ncam\r\nfx\r\nnew\n");
    FoldedGroups again(path);
    EXPECT_EQ(again.names(), (std::set<std::string>{"cam", "a\rb", "fx", "new"}));

    // A name that would read back otherwise folds for this run only.
    again.save({"cam", "a\rb", "fx", "new", "odd\r", "two\nlines"});
    EXPECT_EQ(readFile(path), "a\rb\ncam\r\nfx\r\nnew\n");
}
