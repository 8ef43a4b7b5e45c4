#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

// A project made from nothing in a temporary folder, as a person would write
// one: two scenes whose shaders paint one solid colour, each from a track of
// its own ("red:level" drives scene 0's red, "green:level" scene 1's green),
// the scene track "pick", no post shader, 120 BPM at 4 rows a beat (8 rows a
// second), and music at 48 kHz, another rate than the output's.
class ScratchProject {
public:
    ScratchProject();

    const std::string& path() const { return folder.path(); }
    std::string file(const std::string& name) const { return folder.file(name); }
    // The project file with one more scene, "blue:level" painting blue.
    void addBlueScene() const;

    // The tracks the runner registers, in its order.
    static inline const std::vector<std::string> TRACKS{"pick", "red:level", "green:level"};
    static constexpr int ROW_RATE = 8;
    static constexpr int MUSIC_RATE = 48000;
    static constexpr double MUSIC_SECONDS = 6.0;

    static const std::string PROJECT_FILE_TEXT;

private:
    TempDir folder;
};

// One key of a .track file.
struct TrackKey {
    std::int32_t row;
    float value;
    std::uint8_t interpolation;  // 0 step
};
// Writes the .track file of a track named name with the base "sync" in folder.
void writeTrackFile(const std::string& folder, const std::string& name, const std::vector<TrackKey>& keys);
