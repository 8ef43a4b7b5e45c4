#!/usr/bin/env bash
# Checks that every man page's SEE ALSO names each of the other programs'
# pages, and no page of ours that does not exist.
# usage: seeAlso.sh MANDIR
set -euo pipefail
dir=$1
pages=$(cd "$dir" && ls kelvane*.1 | sed 's/\.1$//' | sort)
problems=0
for page in $pages; do
    named=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$dir/$page.1" | sed 's/\\-/-/g' |
        sed -n 's/^\.BR \([^ ]*\) (1).*/\1/p' | sort)
    missing=$(comm -23 <(grep -vx "$page" <<<"$pages") <(echo "$named"))
    unknown=$(comm -13 <(echo "$pages") <(grep '^kelvane' <<<"$named" || true))
    if [ -n "$missing" ]; then
        echo "FAIL: $page.1's SEE ALSO leaves out: $(tr '\n' ' ' <<<"$missing")"
        problems=1
    fi
    if [ -n "$unknown" ]; then
        echo "FAIL: $page.1's SEE ALSO names pages that do not exist: $(tr '\n' ' ' <<<"$unknown")"
        problems=1
    fi
done
[ "$problems" = 0 ] && echo "ok: every SEE ALSO names the other pages: $(tr '\n' ' ' <<<"$pages")"
exit $problems
