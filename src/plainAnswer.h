#pragma once

#include <string_view>

// What a person asked a program for (--help, --version, the farm's status
// table, a track as text, the displays there are) goes to standard output as
// it is: no tag, no sink, so a script or a pipe reads exactly the answer.
// Every program answers through this one function; everything else it has
// to say is reported (report.h).

// Writes `text` and a line end after it, unless it is empty or already ends
// in one (a text of whole lines); flushes.
void answer(std::string_view text);
