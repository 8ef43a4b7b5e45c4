#!/usr/bin/env bash
# Checks a program's --help and --version without a terminal, its refusal of
# an option it does not know, and that its help, its man page and its option
# table in the README name the same options.
# usage: options.sh PROGRAM VERSION MANPAGE [README]
# The README's table of a program is the one whose heading row begins
# "| `PROGRAM` option" or "| `PROGRAM` command or option"; its rows name
# their options in the first column.
set -euo pipefail
program=$1 version=$2 manpage=$3 readme=${4:-}
name=$(basename "$program")
fail() { echo "FAIL ($name): $*"; exit 1; }
words() { tr "\n" " " <<<"$1"; }
# Options standing as words: "--fps", "-j"; not the "-capture" of kelvane-capture.
options_in() { grep -oE -- '(^|[][ `,(|])--?[a-z][a-z-]*' | sed -E 's/^[^-]//' | sort -u; }

answer=$("$program" --version </dev/null) || fail "--version exits with status $?"
[ "$answer" = "$name $version" ] || fail "--version says '$answer', expected '$name $version'"

help=$("$program" --help </dev/null) || fail "--help exits with status $?"
grep -q "usage: $name" <<<"$help" || fail "--help shows no usage line: $help"

said=$(mktemp -d)
trap 'rm -rf "$said"' EXIT
status=0
"$program" --no-such-option </dev/null >"$said/out" 2>"$said/err" || status=$?
[ "$status" = 2 ] || fail "an unknown option ends with status $status, not 2"
[ ! -s "$said/out" ] || fail "an unknown option prints on standard output: $(cat "$said/out")"
[ "$(wc -l <"$said/err")" = 1 ] && grep -q "^$name: " "$said/err" \
    || fail "an unknown option is not refused on one line of its own: $(cat "$said/err")"

# Every long option the help names, anywhere (an option of another too, as
# the release names its player's), is the man page's, and the other way round.
long_in() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
in_help=$(long_in <<<"$help")
# An example may show other programs' options (kelvane-edit --run ...).
man_text=$(sed '/^\.SH EXAMPLE/,/^\.SH/d; s/\\//g' "$manpage")
in_man=$(long_in <<<"$man_text")
missing=$(comm -23 <(echo "$in_help") <(echo "$in_man"))
[ -z "$missing" ] || fail "options missing from $manpage:" "$(words "$missing")"
stale=$(comm -13 <(echo "$in_help") <(echo "$in_man"))
[ -z "$stale" ] || fail "$manpage names options the program does not know:" "$(words "$stale")"

# Every option the help declares on a line of its own, short ones too.
declared=$(grep -E '^ +--?[a-z]' <<<"$help" | sed -E 's/^ +//; s/ .*//; s/,/ /g' | tr ' ' '\n' | options_in)
[ -n "$declared" ] || fail "--help declares no option: $help"
missing=$(comm -23 <(echo "$declared") <(options_in <<<"$man_text"))
[ -z "$missing" ] || fail "options missing from $manpage:" "$(words "$missing")"

if [ -n "$readme" ]; then
    table=$(awk -v head="| \`$name\` " '
        index($0, head) == 1 && $0 ~ /option \|/ { inside = 1; next }
        inside && /^\|/ { print; next }
        inside { exit }' "$readme")
    [ -n "$table" ] || fail "$readme has no option table of $name"
    in_table=$(sed -n '/^|---/!p' <<<"$table" | cut -d'|' -f2 | options_in)
    missing=$(comm -23 <(echo "$declared") <(echo "$in_table"))
    [ -z "$missing" ] || fail "options missing from $name's table in $readme:" "$(words "$missing")"
    stale=$(comm -13 <(echo "$declared") <(echo "$in_table"))
    [ -z "$stale" ] || fail "$name's table in $readme names options its --help does not:" "$(words "$stale")"
fi
echo "ok: $name --help, --version, its man page${readme:+ and its README table} agree"
