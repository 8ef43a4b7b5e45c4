/*
 * Builds a small but complete project on disk for tests: a project file, three solid-colour
 * shaders and a stereo WAV of short tones. The constructor makes the two subfolders before it
 * writes into them. Afterwards a test may rewrite the project file through addBlueScene, or put
 * binary track files into a folder with writeTrackFile.
 */
#include "scratchProject.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include <sndfile.h>

#include "soundFixture.h"
#include "sync.h"

namespace {
std::string solidColour(const char* colour)
{
    return std::string("#version 410 core\nuniform float level;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(")
        + colour + ", 1.0); }\n";
}

// Short tones of unrelated pitches: no stretch of the music looks like
// another, so a cross-correlation has one clear peak.
std::vector<Tone> musicTones()
{
    std::vector<Tone> tones;
    double frequency = 220.0;
    for (double at = 0.0; at < ScratchProject::MUSIC_SECONDS; at += 0.05) {
        tones.push_back({0.05, frequency, 0.4});
        // Folds the next pitch into 200 to 2000 Hz: 220 becomes 555.96, then about 1099.5.
        frequency = 200.0 + std::fmod(frequency * 1.618, 1800.0);
    }
    return tones;
}
}

const std::string ScratchProject::PROJECT_FILE_TEXT = R"(music = "music/tones.wav"
bpm = 120
rows_per_beat = 4
scene_track = "pick"

[[scene]]
shader = "shaders/red.frag"
tracks = ["red:level"]

[[scene]]
shader = "shaders/green.frag"
tracks = ["green:level"]
)";

ScratchProject::ScratchProject()
{
    std::filesystem::create_directory(folder.file("shaders"));
    std::filesystem::create_directory(folder.file("music"));
    writeFile(folder.file("kelvane.toml"), PROJECT_FILE_TEXT);
    writeFile(folder.file("shaders/red.frag"), solidColour("level, 0.0, 0.0"));
    writeFile(folder.file("shaders/green.frag"), solidColour("0.0, level, 0.0"));
    // No scene names this shader until addBlueScene runs.
    writeFile(folder.file("shaders/blue.frag"), solidColour("0.0, 0.0, level"));
    writeSound(folder.file("music/tones.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, MUSIC_RATE, 2, musicTones());
}

void ScratchProject::addBlueScene() const
{
    // Starts from the constant, not from the file on disk, so a second call does not add a second
    // blue scene.
    writeFile(folder.file("kelvane.toml"),
              PROJECT_FILE_TEXT + "\n[[scene]]\nshader = \"shaders/blue.frag\"\ntracks = [\"blue:level\"]\n");
}

// The layout is a key count, then nine bytes a key: row, value bits and interpolation. Two keys
// make 4 + 2 * 9 = 22 bytes.
void writeTrackFile(const std::string& folder, const std::string& name, const std::vector<TrackKey>& keys)
{
    std::string bytes;
    auto append32 = [&bytes](std::uint32_t v) {
        // Lowest byte first, whatever the byte order of the machine.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>(v >> shift));
    };
    append32(static_cast<std::uint32_t>(keys.size()));
    for (const TrackKey& key : keys) {
        std::uint32_t bits = 0;
        // Copies the float's bit pattern; a cast would convert 0.5 to 0.
        std::memcpy(&bits, &key.value, sizeof bits);
        append32(static_cast<std::uint32_t>(key.row));
        append32(bits);
        bytes.push_back(static_cast<char>(key.interpolation));
    }
    writeFile(folder + "/" + sync_track_path("sync", name.c_str()), bytes);
}
