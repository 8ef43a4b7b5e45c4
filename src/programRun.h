#pragma once

#include <string>
#include <vector>

#include "result.h"

// Another program run to its end from PATH with an argument vector, never
// through a shell, so no word a person gave can change what runs. Its
// standard input is /dev/null; its standard error goes to a file while its
// output is read, so neither pipe can fill while the other is. Blocks until
// the program ends. Threads: any; nothing is shared between calls.

// A program run to its end; the tests' runs of our programs are these too.
struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it; -1: it has not ended
    std::string out;
    std::string err;
};

// How the program ran, or what kept it from starting, in the system's words
// ("No such file or directory": not on PATH) for the caller to put beside
// the program's name.
Result<ProgramRun> runProgram(const std::vector<std::string>& argv);
