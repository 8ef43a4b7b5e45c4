// kelvane-new: the folder it makes is a project that holds together and
// captures at once, and it never writes into a folder that holds anything.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include <sndfile.h>
#include <sys/stat.h>

#include "process.h"
#include "programs.h"
#include "project.h"
#include "results.h"
#include "soundFixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Lists everything below the folder by relative path, directories as well as files, so "music" is
// an entry of its own. fs::relative resolves links, so a link that leads somewhere is listed under
// its target's path, while a dangling one keeps its own name.
std::set<std::string> filesBelow(const std::string& folder)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files.insert(fs::relative(entry.path(), folder).string());
    return files;
}
}

TEST(NewProject, MakesAProjectWithItsMusicThatCapturesAsItIs)
{
    TempDir place;
    ASSERT_TRUE(writeSound(place.file("my song.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2,
                           {{3.0, 110.0, 0.5}, {3.0, 440.0, 0.5}}));
    const ProgramRun made
        = runHeadless({KELVANE_NEW_BINARY, "first", "--music", "my song.wav", "--bpm", "140", "--rows-per-beat", "4"},
                      place.path(), 300s);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string folder = place.file("first");
    // Compared as whole sets, so a surplus file fails as surely as an absent one. This has to come
    // before the capture, which writes its frames folder into the same project.
    EXPECT_EQ(filesBelow(folder),
              (std::set<std::string>{"kelvane.toml", "README.md", ".gitattributes", ".gitignore", "music",
                                     "music/my song.wav", "shaders", "shaders/common.glsl", "shaders/rings.frag",
                                     "shaders/bars.frag", "shaders/post.frag"}));
    EXPECT_EQ(readFile(folder + "/music/my song.wav"), readFile(place.file("my song.wav")));

    const Result<Project> read = loadProject(folder + "/kelvane.toml");
    ASSERT_TRUE(succeeded(read));
    const Project& project = *read;
    EXPECT_EQ(project.music, folder + "/music/my song.wav");
    EXPECT_EQ(project.beatsPerMinute, 140.0);
    EXPECT_EQ(project.rowsPerBeat, 4);
    EXPECT_EQ(project.scenes.size(), 2u);

    // A second and a half at nine rows a second, of scene 0: the scene track has no keys.
    const ProgramRun captured
        = runHeadless({CAPTURE_BINARY, "--png", "frames", "--size", "96x54", "--fps", "4", "--to", "14"}, folder, 300s);
    ASSERT_EQ(captured.status, 0) << captured.out << captured.err;
    EXPECT_EQ(captured.out.find("rror"), std::string::npos) << captured.out;
    std::set<std::string> distinct;
    for (const auto& entry : fs::directory_iterator(folder + "/frames"))
        distinct.insert(readFile(entry.path()));
    // 140 BPM at 4 rows a beat is 9.33 rows a second, counted as 9; 14 rows then last about 1.56
    // seconds, which at 4 frames a second makes six or seven pictures. Asking for five different
    // ones leaves room for a repeat but not for a still picture.
    EXPECT_GE(distinct.size(), 5u) << "the rings do not move";
}

// Only the folder is named here, so the tempo checked is the one kelvane-new falls back on: 120
// BPM at 8 rows a beat.
TEST(NewProject, WithoutMusicTheProjectNamesNoneAndCapturesSilently)
{
    TempDir place;
    ASSERT_EQ(runHeadless({KELVANE_NEW_BINARY, "quiet"}, place.path(), 300s).status, 0);
    const Result<Project> read = loadProject(place.file("quiet/kelvane.toml"));
    ASSERT_TRUE(succeeded(read));
    const Project& project = *read;
    EXPECT_EQ(project.music, "");
    EXPECT_EQ(project.beatsPerMinute, 120.0);
    EXPECT_EQ(project.rowsPerBeat, 8);
    const ProgramRun captured = runHeadless(
        {CAPTURE_BINARY, "--png", "frames", "--size", "64x36", "--no-audio", "--to", "16"}, place.file("quiet"), 300s);
    EXPECT_EQ(captured.status, 0) << captured.out << captured.err;
}

TEST(NewProject, RefusesAFolderThatHoldsAnythingAndBadOptions)
{
    TempDir place;
    fs::create_directory(place.file("taken"));
    writeFile(place.file("taken/notes.txt"), "mine");
    writeFile(place.file("file"), "mine");
    writeFile(place.file("notaudio.wav"), "these are words, not sound\n");
    fs::create_symlink("gone", place.file("dangling"));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // Status 1 is for a folder or music file that will not do, 2 for option values out of range.
    // In the last case 1 row a beat at 30 BPM is half a row a second.
    const Case cases[] = {
        {{"taken"}, 1, "kelvane-new: taken is not empty: a new demo needs a folder of its own\n"},
        {{"file"}, 1, "kelvane-new: file exists and is not a folder\n"},
        {{"fresh", "--music", "none.ogg"}, 1, "kelvane-new: no music file at none.ogg\n"},
        {{"fresh", "--music", "notaudio.wav"},
         1,
         "kelvane-new: cannot read the music notaudio.wav: not audio, or no sound in it (it reads MP3, WAV, FLAC and "
         "Ogg)\n"},
        {{"dangling"}, 1, "kelvane-new: dangling is a symbolic link to gone, which is not there\n"},
        {{"fresh", "--bpm", "-5"}, 2, "kelvane-new: --bpm: '-5' is not within 1 to 1000\n"},
        {{"fresh", "--rows-per-beat", "1", "--bpm", "30"},
         2,
         "kelvane-new: --rows-per-beat and --bpm make less than one row a second\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{KELVANE_NEW_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun refused = runHeadless(argv, place.path(), 300s);
        EXPECT_EQ(refused.status, c.status) << c.arguments.front();
        EXPECT_EQ(refused.err, c.message);
    }
    // Four of the cases name "fresh"; its absence here shows that a refused option or music file
    // leaves not even an empty folder.
    EXPECT_EQ(filesBelow(place.path()),
              (std::set<std::string>{"taken", "taken/notes.txt", "file", "notaudio.wav", "dangling"}))
        << "nothing made, nothing changed";
}

// Without --bpm the tempo is heard in the music: clicks made at 128 BPM, a
// song by others whose chart (in Debian's package of it) keeps 140, and a
// drone with no beat at all, which keeps 120 and says so.
TEST(NewProject, WithoutATempoItHearsTheMusicsOwn)
{
    TempDir place;
    std::vector<Tone> clicks;
    // 48 beats of 60 / 128 = 0.46875 seconds make 22.5 seconds. Each beat is a click of 0.02
    // seconds and a hum for the remaining 0.44875, so the clicks start one beat apart.
    for (int beat = 0; beat < 48; ++beat) {
        clicks.push_back({0.02, 1000.0, 0.8});
        clicks.push_back({60.0 / 128.0 - 0.02, 50.0, 0.003});  // a hum: no beat is heard in digital silence
    }
    ASSERT_TRUE(writeNativeWav(place.file("clicks.wav"), clicks));
    ASSERT_TRUE(writeNativeWav(place.file("drone.wav"), {{20.0, 220.0, 0.5}}));
    const std::string song = PACKAGED_SONGS + "War of freedom/";
    const double songTempo = midiTempo(song + "notes.mid");
    ASSERT_GT(songTempo, 0.0) << "the song comes from Debian's fretsonfire-songs-sectoid";

    struct Case {
        std::string music;
        double tempo;
        std::string said;
    };
    // Each text is the start of what must be said. For the song no figure is asked for here; its
    // tempo is judged from the project file.
    const Case cases[] = {
        {place.file("clicks.wav"), 128.0, "kelvane-new: heard 128 BPM in " + place.file("clicks.wav")},
        {song + "song.ogg", songTempo, "kelvane-new: heard "},
        {place.file("drone.wav"), 120.0,
         "kelvane-new: no steady beat heard in " + place.file("drone.wav")
             + ": the tempo stays 120 BPM (set it with --bpm)"},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.music);
        // Each case gets a folder of its own, demo0 to demo2, because a folder that already holds
        // a project is refused.
        const std::string folder = "demo" + std::to_string(made++);
        const ProgramRun outcome = runHeadless({KELVANE_NEW_BINARY, folder, "--music", c.music}, place.path(), 300s);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err.rfind(c.said, 0), 0u) << outcome.err;
        const Result<Project> read = loadProject(place.file(folder + "/kelvane.toml"));
        ASSERT_TRUE(succeeded(read));
        const Project& project = *read;
        EXPECT_TRUE(sameTempo(project.beatsPerMinute, c.tempo))
            << project.beatsPerMinute << " written, the music keeps " << c.tempo;
    }
}

// A symbolic link to an empty folder is that folder; the music is copied as
// it is, holes and all, so an hour of silence costs no disk.
TEST(NewProject, MakesTheProjectThroughALinkToAnEmptyFolderAndCopiesSparseMusicSparse)
{
    TempDir place;
    fs::create_directory(place.file("target"));
    fs::create_symlink("target", place.file("link"));

    // A WAV header for 32 MiB of 16-bit stereo silence, the silence a hole.
    constexpr std::uint32_t DATA = 32u << 20;
    // Each cast to char keeps the low eight bits, so the bytes come out lowest first, as a WAV
    // header wants: 44100 is 0xAC44 and becomes 44 AC 00 00.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size leaves out the first 8 of the header's 44 bytes, hence 36 + DATA. The format
    // is 1 (PCM) with 2 channels at 44100 Hz, 4 bytes for a frame of two 16-bit samples and so
    // 44100 × 4 bytes a second.
    const std::string header = "RIFF" + le32(36 + DATA) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100)
        + le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(DATA);
    const std::string music = place.file("quiet.wav");
    writeFile(music, header);
    // Growing the file writes no data: the added part is a hole that reads as zeros, which are
    // silence in 16-bit samples.
    fs::resize_file(music, header.size() + DATA);

    const ProgramRun made = runHeadless({KELVANE_NEW_BINARY, "link", "--music", "quiet.wav"}, place.path(), 300s);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::is_symlink(place.file("link")));
    EXPECT_TRUE(fs::exists(place.file("target/kelvane.toml")));

    const std::string copy = place.file("target/music/quiet.wav");
    ASSERT_EQ(fs::file_size(copy), header.size() + DATA);
    EXPECT_EQ(readFile(copy), readFile(music));
    // file_size counts the holes, so the space really taken has to come from stat, whose st_blocks
    // is in units of 512 bytes. The limit of 1 MiB is far below the 32 MiB of sound and leaves
    // room for the header and file system overhead.
    struct stat status {};
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, 1u << 20) << "the copy fills its holes";
}
