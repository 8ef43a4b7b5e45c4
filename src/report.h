#pragma once

#include <string_view>

// One way for every Kelvane program and the runner's units to say something:
// report() hands each line to one sink, which a program or a test may set to
// route everything elsewhere (the editor's screen, a test's list). The
// default sink prints, so a program that sets nothing says exactly what it
// always did, to the stream it always did.
//
// Thread safety: report() may be called from any thread (the sound server's
// latency is asked on libpulse's thread). Calls to the sink are made one at a
// time under one lock, so a sink need not be thread-safe itself, but it must
// not report. setReportSink takes the same lock.

// How a line is meant, and where the default sink puts it. Every line ends
// with a line end and is flushed at once, so lines of both streams keep
// their order on a shared terminal.
enum class ReportLevel {
    // What the runner's units have to say while the run goes on: a shader
    // built or refused, a file that cannot be read, a project applied, the
    // sync library's notices. Standard output.
    notice,
    // A program's account of its own work: a segment done, a summary, the
    // file written. Standard error, beside the program's errors.
    progress,
    // What stops a program or the step it was taking: a bad option, a window
    // that does not open, the editor's link dropped. Standard error.
    error,
};

// Receives each reported line, without its line end, on the reporting
// thread. `line` is valid only during the call.
using ReportSink = void (*)(void* data, ReportLevel level, std::string_view line);

// Sends every later report to `sink`, with `data` passed back to it; a null
// sink restores the default. Set once by a program before it starts its
// threads, or by a test around the code it checks.
void setReportSink(ReportSink sink, void* data);

// Reports `text` as lines: each line end in it separates two lines, so the
// sink never sees one, and the default sink writes `text` and a line end.
// A text ending in a line end therefore reports an empty last line, as
// printing it with a line end shows one.
void report(ReportLevel level, std::string_view text);
