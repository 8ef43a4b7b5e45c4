#!/usr/bin/env bash
# Checks the names the static sync library defines for its callers' linker:
# a demo links it beside its own code, so a helper left without `static`
# (a `report`, a `drop_link`) would clash with the demo's own functions.
# Every defined global must be a public name that sync.h declares, or one the
# library's units share among themselves, which start with "sync__".
# usage: exportedNames.sh LIBRARY SYNC_H
set -euo pipefail
library=$1 header=$2
names=$(nm -g --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u)
[ -n "$names" ] || { echo "FAIL: nm lists no defined name in $library"; exit 1; }
failures=0
for name in $names; do
    case "$name" in
    sync__*) ;;
    *)
        if ! grep -Eq "[^[:alnum:]_]$name\(" "$header"; then
            echo "FAIL: $library defines $name, which $header does not declare"
            failures=$((failures + 1))
        fi ;;
    esac
done
[ "$failures" = 0 ] || exit 1
echo "ok: $(wc -w <<<"$names") names, each public in sync.h or internal (sync__)"
