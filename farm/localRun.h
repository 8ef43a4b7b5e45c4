#pragma once

#include <string>
#include <vector>

#include "captureSession.h"
#include "jobFolder.h"

// The segments of a job as processes on this machine: each one is this
// program's `segment` task, started with an argument vector, its standard
// output and error in the segment's log, at most `jobs` at a time. Blocks
// until every one has ended, printing a line on standard error as each ends
// and, under them, one progress line for the whole render (frames done of
// all, frames a second, time left, segments done), read from the records
// the segments write (segmentProgress.h) a few times a second: in place on
// a terminal, a plain line every few seconds otherwise.
//
// A failed segment stops new ones from starting; the running ones finish, so
// their work is kept for a resume. SIGINT and SIGTERM do the same (the
// segments, in the same process group, get the terminal's Ctrl-C
// themselves; a SIGTERM is passed on to them).
//
// Succeeds when every segment did; fails with status 130 when interrupted,
// else with 1 and one line naming the first failure and its log.
CaptureResult<> runSegmentsHere(const JobFolder& folder, const JobSettings& settings, const std::vector<int>& segments,
                                int jobs);
