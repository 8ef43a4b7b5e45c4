#pragma once

#include <string>

#include "process.h"

// A program copied into a folder of its own beside a res/ folder of the
// test's: a program finds its resources beside its executable, so the copy
// reads these, and a test can break a shader or hide the music without
// touching the build's. res/ starts as a copy of the sources' one; the
// folder goes with the object. The copy is a hard link where it can be (the
// kernel names a program by the file itself, so a symbolic link would find
// the build's resources).
class ProgramWithOwnResources {
public:
    // program: the path of the program as the build made it.
    explicit ProgramWithOwnResources(const std::string& program);
    // The copy, to run in the program's place.
    const std::string& program() const { return copy; }
    // The path the program reads for a file below res/ ("shader/post_frag.glsl"),
    // as the program names it.
    std::string resource(const std::string& relative) const { return root + relative; }

private:
    TempDir folder;
    std::string root;  // the copy's res/, canonical and ending in '/'
    std::string copy;
};
