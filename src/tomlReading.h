#pragma once

// The one configuration of the TOML library, for every unit that reads a
// TOML file (a project's kelvane.toml, a farm job's job.toml), so all of them
// share one build of it. Failures come back as values, never thrown. The
// parser's internal checks assert what holds in a well-formed document, and
// a broken file ("[[# ...") trips one where the parser would otherwise report
// it: a person's typo or a damaged file must come back as a line, in every
// build, not abort the program.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include <string>

#include "sourcePlace.h"

// Where in `file` a value or a parse error is; a region the parser did not
// record (the document itself) reads as the file's start.
inline SourcePlace tomlPlace(const std::string& file, const toml::source_region& where)
{
    return SourcePlace{file, where.begin.line ? int(where.begin.line) : 1,
                       where.begin.column ? int(where.begin.column) : 1};
}
