#pragma once

#include <string>
#include <vector>

// Another program run to its end from PATH with an argument vector, never
// through a shell, so no word a person gave can change what runs. Its
// standard input is /dev/null; its standard error goes to a file while its
// output is read, so neither pipe can fill while the other is. Blocks until
// the program ends. Threads: any; nothing is shared between calls.

struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// 0 when the program ran (ran filled), else the errno that kept it from
// starting (ENOENT: not on PATH).
int runProgram(const std::vector<std::string>& argv, ProgramRun& ran);
