#pragma once

#include <string>

#include "demoCheck.h"
#include "result.h"

// Writes a checked demo as a release: one folder NAME/ that plays on a
// machine with none of Kelvane installed, and NAME.tar.gz of it.
//
//   NAME/NAME        the player (the runtime's kelvane-player, renamed)
//   NAME/lib/        the libraries it carries, found through $ORIGIN
//   NAME/data/       kelvane.toml (its paths rewritten to the copies), the
//                    shaders with their includes, the music, the .track files
//   NAME/README.txt  how to start it, its options, its length, what it needs
//
// The folder is made under a temporary name in `out` and renamed into place
// only whole; neither NAME nor NAME.tar.gz is ever replaced. Nothing here
// prints: a failure comes back as one line.

struct ReleaseSizes {
    std::uint64_t folderBytes = 0;
    std::uint64_t libraryBytes = 0;  // of them, the carried libraries
    std::uint64_t archiveBytes = 0;
};

struct ReleaseRequest {
    std::string name;
    std::string out;  // the folder the release goes into
    std::string runtime;  // the player's runtime: kelvane-player and lib/
    std::string resRoot;  // where the runtime's own shaders are, ending in '/'
    std::string playerHelp;  // the player's options, as its --help says them
};

// Writes the folder and the archive, and says how big they are.
Result<ReleaseSizes> writeRelease(const ReleaseRequest& request, const DemoCheck& demo);

// Whether `name` may name a release: one plain file name a person can type.
Result<> checkReleaseName(const std::string& name);
