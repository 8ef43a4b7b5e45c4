#pragma once

#include <string>
#include <string_view>

#include "sourcePlace.h"

// One way for every Kelvane program and unit to say something: report()
// hands each line to one sink, which a program or a test may set to route
// everything elsewhere (the editor's screen, a test's list). The sink formats
// the unit's tag and the place, so no text carries one. The default sink
// prints, each line flushed at once so lines of both streams keep their order
// on a shared terminal.
//
// Thread safety: report() may be called from any thread (the sound server's
// latency is asked on libpulse's thread). Calls to the sink are made one at a
// time under one lock, so a sink need not be thread-safe itself, but it must
// not report. setReportSink and setReportProgram take the same lock.

// How serious a line is; with the program's setting (setReportProgram), where
// the default sink puts it.
enum class Severity {
    // What stops a program or the step it was taking: a bad option, a window
    // that does not open, the editor's link dropped. Standard error.
    error,
    // A failure the run recovers from: a shader refused, a file that cannot
    // be read, a project that does not hold together. Standard output beside
    // the notices in the runner, whose contract says so; standard error in a
    // program that named itself, whose standard output holds its answers.
    warning,
    // What happened while the run goes on: a shader built, a project applied.
    // Standard output.
    notice,
    // A program's account of its own work: a segment done, a summary, the
    // file written, the progress line. Standard error, beside its errors.
    progress,
};

struct Report {
    Severity severity = Severity::notice;
    // The unit that speaks, as a short name without brackets ("shader",
    // "sync"), or the program's own name; empty for the lines that continue
    // another report (a shader's build log) and for lines with no unit.
    std::string_view tag = {};
    // One line, or several separated by line ends: each is a line of its own
    // to the sink, with the same tag and place.
    std::string_view text = {};
    // Where a person wrote the input the line is about; empty when it is
    // about no such input.
    SourcePlace place = {};
    // The progress line: rewritten in place on a terminal, a plain line in a
    // log. Any other report first ends it, so lines never mix; a transient
    // report with no text ends it for good, leaving the last one shown.
    bool transient = false;
};

// Receives each reported line, without its line end, on the reporting
// thread. What `line` refers to is valid only during the call.
using ReportSink = void (*)(void* data, const Report& line);

// Sends every later report to `sink`, with `data` passed back to it; a null
// sink restores the default. Set once by a program before it starts its
// threads, or by a test around the code it checks.
void setReportSink(ReportSink sink, void* data);

// Names the program for the default sink and formatLine: a line tagged with
// this name reads "name: text", as a command-line program names itself, and
// warnings go to standard error beside the errors. Set once at the start of
// main by every program but the runner.
void setReportProgram(std::string_view name);

// Reports `line` as lines: each line end in its text separates two lines,
// so the sink never sees one. A text ending in a line end therefore reports
// an empty last line, as printing it with a line end shows one.
void report(const Report& line);
void report(Severity severity, std::string_view tag, std::string_view text);

// One line as the default sink writes it, without a line end: "[tag] " when
// there is a tag ("name: " for the program's own), then "file:line:column: "
// as far as the place is known, then the text.
std::string formatLine(const Report& line);
