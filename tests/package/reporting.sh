#!/usr/bin/env bash
# Every program and unit says what it has to say through report() and answers
# through answer(): only the default sink (src/report.cpp) and the plain-answer
# helper (src/plainAnswer.cpp) write to the standard streams. A printf, a
# std::cerr or a write to stdout anywhere else fails this test, naming its
# file and line. The sync library keeps its own printer for the C programs
# that set no log; the tests, the benchmarks and the examples are not the
# programs.
#   reporting.sh SOURCE_ROOT
set -euo pipefail
top=$1
cd "$top"
allowed='^(src/report\.cpp|src/plainAnswer\.cpp):'
# A call, not the word in a comment ("commit puts it in place"), and any use
# of the standard streams themselves (a fwrite or a fflush of stdout).
pattern='\b(printf|fprintf|vprintf|vfprintf|puts|fputs|putchar|perror)[[:space:]]*\(|std::(cout|cerr|clog)\b|\b(stdout|stderr)\b'
found=$(grep -rnE "$pattern" --include='*.c' --include='*.cpp' --include='*.h' \
    --exclude-dir=ext --exclude-dir=tests --exclude-dir=bench --exclude-dir=examples --exclude-dir='build*' . |
    sed 's|^\./||' | grep -vE "$allowed" || true)
if [ -n "$found" ]; then
    echo "printed outside the report sink and the plain-answer helper:"
    echo "$found"
    exit 1
fi
echo "only the report sink and the plain-answer helper write to the standard streams"
