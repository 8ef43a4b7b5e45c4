#!/usr/bin/env bash
# Checks a program's --help and --version without a terminal, and that its
# help and its man page name the same options.
# usage: options.sh PROGRAM VERSION MANPAGE
set -euo pipefail
program=$1 version=$2 manpage=$3
name=$(basename "$program")
fail() { echo "FAIL ($name): $*"; exit 1; }

answer=$("$program" --version </dev/null) || fail "--version exits with status $?"
[ "$answer" = "$name $version" ] || fail "--version says '$answer', expected '$name $version'"

help=$("$program" --help </dev/null) || fail "--help exits with status $?"
grep -q "usage: $name" <<<"$help" || fail "--help shows no usage line: $help"

if "$program" --no-such-option </dev/null >/dev/null 2>&1; then
    fail "an unknown option is accepted"
fi

in_help=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
# An example may show other programs' options (kelvane-edit --run ...).
in_man=$(sed '/^\.SH EXAMPLE/,/^\.SH/d; s/\\//g' "$manpage" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
missing=$(comm -23 <(echo "$in_help") <(echo "$in_man"))
[ -z "$missing" ] || fail "options missing from $manpage:" "$(tr "\n" " " <<<"$missing")"
stale=$(comm -13 <(echo "$in_help") <(echo "$in_man"))
[ -z "$stale" ] || fail "$manpage names options the program does not know:" "$(tr "\n" " " <<<"$stale")"
echo "ok: $name --help, --version and its man page agree"
