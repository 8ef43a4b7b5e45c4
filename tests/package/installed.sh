#!/usr/bin/env bash
# The programs as the kelvane package installs them. kelvane-demo on a fresh
# HOME: the tracks appear in the data folder, the runner runs there whatever
# folder it was started from and finds the packaged resources, a second run
# keeps an edited track and restores a deleted one, and XDG_DATA_HOME is
# honoured. kelvane-capture, when packaged, draws with the packaged shaders.
# The package is unpacked and laid over /usr in a private mount namespace, so
# the programs run from their real paths and nothing is installed on the
# machine. Needs root (for the namespace) and an X display.
# usage: installed.sh PACKAGE_DIR VERSION
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }

if [ "${1-}" != --inside ]; then
    packages=$1 version=$2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    dpkg-deb -x "$packages/kelvane_${version}_$(dpkg --print-architecture).deb" "$work/root"
    unshare --mount bash "$0" --inside "$work"
    exit
fi

work=$2
mount --make-rprivate /
mount -t overlay overlay -o "lowerdir=$work/root/usr:/usr" /usr || fail "cannot lay the package over /usr"
[ "$(command -v kelvane-demo)" = /usr/bin/kelvane-demo ] || fail "kelvane-demo is not on the PATH"

installed=/usr/share/kelvane/demo
mkdir -p "$work/home" "$work/elsewhere"
export HOME=$work/home SDL_AUDIODRIVER=dummy
unset XDG_DATA_HOME
data=$HOME/.local/share/kelvane/demo

# run_demo NAME FOLDER: starts kelvane-demo from an unrelated folder, checks
# that the runner runs in FOLDER and found its resources, and ends it with Esc.
run_demo() {
    local name=$1 folder=$2 out=$work/$1.out err=$work/$1.err
    (cd "$work/elsewhere" && exec kelvane-demo >"$out" 2>"$err") &
    local pid=$! window=""
    # Only a mapped window takes keys: one found by name before it is shown lets Esc fall on the root window.
    for _ in $(seq 600); do
        window=$(xdotool search --onlyvisible --name '^Kelvane$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$window" ] || { cat "$out" "$err"; fail "$name: no runner window within a minute"; }
    [ "$(readlink "/proc/$pid/exe")" = /usr/bin/kelvane ] || fail "$name: the demo runs $(readlink "/proc/$pid/exe")"
    [ "$(readlink "/proc/$pid/cwd")" = "$folder" ] || fail "$name: the runner runs in $(readlink "/proc/$pid/cwd"), not $folder"

    timeout 20 xdotool windowfocus --sync "$window" || true
    xdotool key Escape
    # A full-screen frame on the software renderer can take a while on a loaded machine.
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "$name: still running a minute after Esc"
    fi
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$out" "$err"; fail "$name: the demo ended with status $status"; }

    # The packaged runner found the packaged music and shaders.
    ! grep -q '^\[audio\] error' "$out" || fail "$name: $(grep '^\[audio\]' "$out")"
    grep -q '^\[shader\] Shader .* loaded$' "$out" || fail "$name: no shader loaded"
    # Nothing but builds, each "loaded" and the line naming its file.
    local others
    others=$(grep '^\[shader\]' "$out" | grep -v 'loaded$' | grep -v '^\[shader\] Shader [0-9]*: ' || true)
    [ -z "$others" ] || fail "$name: $others"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "$name: files appeared in the folder the demo was started from"
}

same_as_installed() { # same_as_installed FOLDER TRACK...
    local folder=$1; shift
    for track in "$@"; do
        cmp -s "$installed/$track" "$folder/$track" || fail "$folder/$track differs from the installed track"
    done
}
all_tracks=$(cd "$installed" && ls -- *.track)
[ "$(wc -l <<<"$all_tracks")" -ge 6 ] || fail "the package holds too few tracks: $all_tracks"

# First run: every track is copied, and the demo plays them.
run_demo first "$data"
grep -qx "kelvane-demo: copied $(wc -l <<<"$all_tracks") of the demo's track files to $data" "$work/first.out" ||
    fail "first run says: $(head -n 1 "$work/first.out")"
# shellcheck disable=SC2086 # one name per word
same_as_installed "$data" $all_tracks
[ "$(ls -A "$HOME")" = .local ] || fail "the demo wrote into HOME: $(ls -A "$HOME")"
echo "ok: the first run copies the tracks and plays them from $data"

# Second run: an edited track stays as edited, a deleted one comes back.
printf '\001\000\000\000\000\000\000\000\000\000\040\100\000' >"$data/sync_zoom.track" # one key: row 0, 2.5, step
cp "$data/sync_zoom.track" "$work/edited.track"
rm "$data/sync_plasma.track"
run_demo second "$data"
cmp -s "$work/edited.track" "$data/sync_zoom.track" || fail "the second run replaced the edited sync_zoom.track"
same_as_installed "$data" sync_plasma.track
grep -qx "kelvane-demo: copied 1 of the demo's track files to $data" "$work/second.out" ||
    fail "second run says: $(head -n 1 "$work/second.out")"
echo "ok: the second run keeps the edited track and restores the deleted one"

# XDG_DATA_HOME names the data folder.
export XDG_DATA_HOME=$work/xdg
run_demo xdg "$XDG_DATA_HOME/kelvane/demo"
# shellcheck disable=SC2086
same_as_installed "$XDG_DATA_HOME/kelvane/demo" $all_tracks
echo "ok: with XDG_DATA_HOME the demo plays from $XDG_DATA_HOME/kelvane/demo"

# The packaged capture program reads the packaged shaders and music too.
if [ -e /usr/bin/kelvane-capture ]; then
    mkdir "$work/frames"
    (cd "$data" && kelvane-capture --fps 10 --size 64x64 --to 8 --png "$work/frames") >"$work/capture.out" 2>&1 ||
        { cat "$work/capture.out"; fail "kelvane-capture from the package fails"; }
    [ -n "$(find "$work/frames" -name '*.png')" ] || fail "kelvane-capture from the package wrote no frame"
    echo "ok: kelvane-capture from the package renders with the packaged resources"
fi
