#pragma once

// What kelvane-new writes into a new demo folder: the project file, two
// scenes and a post pass that show the tracks and the music's spectrum, the
// include they share, and a README of the folder. Pure text, no files: main
// writes them.

#include <string>
#include <vector>

struct StarterSettings {
    std::string name;  // the folder's name, for the README
    std::string musicFile;  // below the folder ("music/song.ogg"), or empty for none yet
    double beatsPerMinute = 120.0;
    int rowsPerBeat = 8;
};

struct StarterFile {
    std::string path;  // relative to the new folder
    std::string text;
};

// Every file, folders before what they hold implied by the paths.
std::vector<StarterFile> starterFiles(const StarterSettings& settings);
