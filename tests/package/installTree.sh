#!/usr/bin/env bash
# The programs as `cmake --install` puts them below a prefix of its own: the
# capture installed there draws with the prefix's resources, not the build's;
# and each program that reads resources, copied where it finds none, says
# where it looked on one line and ends with status 1 before doing anything.
# usage: installTree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
res=$prefix/share/kelvane/res

mkdir "$work/tracks"
cp "$source"/demo/*.track "$work/tracks/"
(cd "$work/tracks" && env -u DISPLAY "$prefix/bin/kelvane-capture" --png "$work/frames" --size 64x36 --fps 10 --to 4) \
    >"$work/capture.out" 2>&1 || { cat "$work/capture.out"; fail "the installed kelvane-capture fails"; }
[ -n "$(find "$work/frames" -name '*.png')" ] || fail "the installed kelvane-capture wrote no frame"
shaders=$(grep -oE '^\[shader\] Shader [0-9]+: .*' "$work/capture.out" | sed -E 's/^[^:]*: //') || true
[ -n "$shaders" ] || { cat "$work/capture.out"; fail "the installed kelvane-capture named no shader it built"; }
elsewhere=$(grep -v "^$res/shader/" <<<"$shaders" || true)
[ -z "$elsewhere" ] || fail "the installed kelvane-capture built shaders from outside $res: $elsewhere"
echo "ok: kelvane-capture installed in $prefix draws with $res"

# Each copied alone into a folder of its own, with what it checks before the
# resources (the release's player runtime) beside it.
alone=$work/alone/bin
mkdir -p "$alone" "$work/project"
cp -r "$prefix/lib/kelvane/player-runtime" "$alone/"
looked="cannot find the resources (shaders and music): neither $alone/res nor $work/alone/share/kelvane/res is a folder"
for program in kelvane kelvane-capture kelvane-farm kelvane-release; do
    # The runner's lines carry no program name; the others' do.
    case $program in
    kelvane) arguments=() line="$looked" ;;
    kelvane-capture) arguments=(--png frames --to 4) line="$program: $looked" ;;
    kelvane-farm) arguments=(run clip.mp4 --to 4) line="$program: $looked" ;;
    kelvane-release) arguments=(--out .) line="$program: $looked" ;;
    esac
    cp "$prefix/bin/$program" "$alone/"
    status=0
    (cd "$work/project" && env -u DISPLAY "$alone/$program" "${arguments[@]}") >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] || fail "$program without resources ends with status $status: $(cat "$work/out" "$work/err")"
    [ ! -s "$work/out" ] || fail "$program without resources prints on standard output: $(cat "$work/out")"
    [ "$(cat "$work/err")" = "$line" ] || fail "$program without resources says '$(cat "$work/err")', expected '$line'"
    [ -z "$(ls -A "$work/project")" ] || fail "$program without resources wrote $(ls -A "$work/project")"
done
echo "ok: each program without its resources says where it looked, on one line with status 1"
