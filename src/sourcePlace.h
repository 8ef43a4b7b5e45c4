#pragma once

#include <string>

// Where a person wrote the input a report or a failure is about: a file they
// edit (a kelvane.toml, a shader, a track's text), and the line and column in
// it when those are known, so the line said to them points at what to fix.
struct SourcePlace {
    std::string file;  // as the person would name it; empty: no place
    int line = 0;  // from 1; 0: the file as a whole
    int column = 0;  // from 1; 0: the line as a whole
};
