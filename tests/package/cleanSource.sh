#!/usr/bin/env bash
# Builds the packages from a copy of the committed sources whose demo/ tracks
# were then edited, as an author following the README's authoring steps leaves
# them, and checks that the package holds the repository's tracks, not the
# edits.
# usage: cleanSource.sh SOURCE_DIR WORK_DIR VERSION [CMAKE_OPTION...]
set -euo pipefail
source=$1 work=$2 version=$3
shift 3
if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "skipped: $source is not a git checkout, so there are no committed tracks to compare with"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work/tree"
git -C "$source" ls-files -z | (cd "$source" && xargs -0 cp --parents -t "$work/tree")
for track in "$work"/tree/demo/*.track; do
    printf 'an edit that must not ship' >"$track"
done

cmake -S "$work/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCH=OFF "$@" >/dev/null
cmake --build "$work/build" -j2 >/dev/null
(cd "$work/build" && cpack -G DEB -B "$work/packages" >/dev/null)
deb=$work/packages/kelvane_${version}_$(dpkg --print-architecture).deb
dpkg-deb -x "$deb" "$work/unpacked"

failures=0
packaged=$work/unpacked/usr/share/kelvane/demo
committed=$(git -C "$source" ls-files 'demo/*.track')
[ -n "$committed" ] || { echo "FAIL: no committed demo tracks"; exit 1; }
for track in $committed; do
    name=$(basename "$track")
    if ! cmp -s <(git -C "$source" show "HEAD:$track") "$packaged/$name"; then
        echo "FAIL: the package's $name is not the repository's"
        failures=$((failures + 1))
    fi
done
extra=$(comm -13 <(for t in $committed; do basename "$t"; done | sort) <(ls "$packaged" | sort))
[ -z "$extra" ] || { echo "FAIL: tracks the repository does not hold: $extra"; failures=$((failures + 1)); }
rm -rf "$work"
[ "$failures" -eq 0 ] || exit 1
echo "ok: the package holds the repository's demo tracks, whatever the working tree's"
