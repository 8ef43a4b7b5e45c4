// A demo folder made by kelvane-new, kept in git as a demo group keeps it:
// after the one git config line its README gives, a key set in the editor
// shows in git diff as one changed line; and a text that is not keys never
// reaches a track file.
#include <gtest/gtest.h>

#include <sstream>

#include "process.h"
#include "programs.h"
#include "tmuxEditor.h"

using namespace std::chrono_literals;

namespace {
// "-3A" is an encoded ':' (hex 3A), so this is the track "rings:speed" of the base "sync".
const std::string SPEED_FILE = "sync_rings-3Aspeed.track";

// Runs a shell command line in folder; its standard output, or a failure.
std::string inFolder(const std::string& folder, const std::string& command)
{
    // Errors are joined to the output, so a git command that complains cannot pass for one that
    // printed nothing. The folder stands in single quotes and must not contain one.
    return runCommand("cd '" + folder + "' && " + command + " 2>&1");
}

std::string git(const std::string& folder, const std::string& arguments)
{
    // The identity is given on each call, so a commit works on a machine where git has none
    // configured.
    return inFolder(folder,
                    std::string(GIT_PROGRAM) + " -c user.name=Kelvane -c user.email=kelvane@example.org " + arguments);
}

ProgramRun tracks(const std::string& folder, const std::vector<std::string>& arguments, const std::string& input)
{
    // The input goes through a file that the shell redirects, kept in a folder of its own so that
    // it never appears in the demo's git status. It must outlive the run below.
    TempDir feed;
    writeFile(feed.file("input"), input);
    std::string line = "'" + std::string(KELVANE_TRACKS_BINARY) + "'";
    for (const std::string& argument : arguments)
        line += " '" + argument + "'";
    return runHeadless({"/bin/sh", "-c", line + " < '" + feed.file("input") + "'"}, folder, 60s);
}

// The lines of a diff that add or remove, without the file headers.
std::vector<std::string> changedLines(const std::string& diff)
{
    // A removed key of a negative row still counts: "-3 0 step" appears as "--3 0 step", which has
    // only two dashes in front and is not taken for a "---" header.
    std::vector<std::string> changed;
    std::istringstream lines(diff);
    for (std::string line; std::getline(lines, line);)
        if ((line.starts_with("+") || line.starts_with("-")) && !line.starts_with("+++") && !line.starts_with("---"))
            changed.push_back(line);
    return changed;
}
}

TEST(TracksInGit, AKeySetInTheEditorIsOneChangedLineOfGitDiff)
{
    TempDir place;
    ASSERT_EQ(runHeadless({KELVANE_NEW_BINARY, "demo"}, place.path(), 120s).status, 0);
    const std::string folder = place.file("demo");
    EXPECT_NE(readFile(folder + "/.gitattributes").find("*.track diff=kelvane-track"), std::string::npos);
    const std::string readme = readFile(folder + "/README.md");
    const std::string configLine = "git config diff.kelvane-track.textconv \"kelvane-tracks show\"";
    ASSERT_NE(readme.find(configLine), std::string::npos) << readme;

    // The file has to exist before the commit, since git diff says nothing about untracked files.
    const ProgramRun first = tracks(folder, {"set", SPEED_FILE}, "0 1 linear\n");
    ASSERT_EQ(first.status, 0) << first.err;
    // The repository must come first: the config call below writes into its own settings.
    git(folder, "init -q");
    // The README's line, with the program found where this build made it.
    git(folder, "config diff.kelvane-track.textconv '" + std::string(KELVANE_TRACKS_BINARY) + " show'");
    git(folder, "add -A");
    git(folder, "commit -q -m start");
    ASSERT_EQ(git(folder, "status --porcelain"), "") << "everything the folder holds is committed or ignored";

    {
        // The editor lives in this block only, so it is gone before git looks at the folder.
        TmuxEditor editor(folder, "--port 0", 120, 40);
        ASSERT_TRUE(editor.waitForScreen("speed")) << editor.screen();
        editor.type("/speed");
        editor.keys("Enter");
        editor.type("g16");
        editor.keys("Enter");
        editor.type("0.5");
        editor.keys("Enter s");
        // Waits for the save to be reported before quitting, so that the q cannot overtake it.
        ASSERT_TRUE(editor.waitForScreen("saved ")) << editor.screen();
        editor.keys("q");
        ASSERT_TRUE(editor.waitForExit(30s)) << editor.screen();
    }

    // Git turns both versions into text and compares those. The old one is "0 1 linear", the new
    // one has the same line and one for row 16, so one line is added and none removed.
    const std::vector<std::string> changed = changedLines(git(folder, "diff"));
    ASSERT_EQ(changed.size(), 1u) << git(folder, "diff");
    // The space after 0.5 closes the value, so 0.55 would not match. The interpolation is left
    // open.
    EXPECT_TRUE(changed[0].starts_with("+16 0.5 ")) << changed[0];
    const std::string status = git(folder, "status --porcelain");
    // A blank before the M means changed in the working folder but not staged.
    EXPECT_NE(status.find(" M " + SPEED_FILE + "\n"), std::string::npos) << status;
    EXPECT_EQ(status.find(".bak"), std::string::npos) << "the copy a save keeps is ignored: " << status;
}

TEST(TracksInGit, SetRefusesABrokenLineWithItsNumberAndLeavesTheFileAlone)
{
    TempDir folder;
    // The file does not exist yet, so this also shows that set creates one.
    ASSERT_EQ(tracks(folder.path(), {"set", "sync_cam-3Ax.track"}, "0 1 step\n8 2 linear\n").status, 0);
    const std::string before = readFile(folder.file("sync_cam-3Ax.track"));

    // Two good lines come before the broken one: the whole text is parsed before the track is
    // opened, so they must not be written either.
    const ProgramRun refused = tracks(folder.path(), {"set", "sync_cam-3Ax.track"}, "0 1 step\n8 2 linear\n12 oops\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "kelvane-tracks: <stdin>:3: a key is a row, a value and an interpolation (2 words here); "
              "sync_cam-3Ax.track is left as it was\n");
    EXPECT_EQ(readFile(folder.file("sync_cam-3Ax.track")), before);

    const ProgramRun shown = tracks(folder.path(), {"show", "sync_cam-3Ax.track"}, "");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "0 1 step\n8 2 linear\n");

    // The text replaces all keys and is not merged into them: rows 0 and 8 are gone afterwards.
    const ProgramRun replaced = tracks(folder.path(), {"set", "sync_cam-3Ax.track"}, "4 3 ramp\n");
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(tracks(folder.path(), {"show", "sync_cam-3Ax.track"}, "").out, "4 3 ramp\n");
    EXPECT_EQ(readFile(folder.file("sync_cam-3Ax.track.bak")), before)
        << "the keys replaced are kept, as a save keeps them";

    struct Refusal {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // Status 1 is for a file that cannot be used, 2 for a command line that is not one of the two
    // forms. The missing file is refused although the library itself would treat it as an empty
    // track.
    const Refusal refusals[] = {
        {{"show", "notes.txt"},
         1,
         "kelvane-tracks: notes.txt: not a track file's name (BASE_TRACK.track, as the runner saves them)\n"},
        {{"show", "sync_missing.track"},
         1,
         "kelvane-tracks: sync_missing.track: cannot be read: No such file or directory\n"},
        {{"show"}, 2, "kelvane-tracks: expects show FILE or set FILE (see --help)\n"},
        {{"diff", "sync_cam-3Ax.track"}, 2, "kelvane-tracks: expects show FILE or set FILE (see --help)\n"},
    };
    for (const Refusal& r : refusals) {
        const ProgramRun outcome = tracks(folder.path(), r.arguments, "");
        EXPECT_EQ(outcome.status, r.status) << r.arguments[0];
        EXPECT_EQ(outcome.err, r.err);
    }
}
