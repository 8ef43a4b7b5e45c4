#!/usr/bin/env bash
# kelvane-release as the kelvane package installs it: a demo made with the
# packaged kelvane-new is released with the packaged kelvane-release, which
# finds the packaged player runtime from its own place, and the release
# passes tools/check-release (with the packaged capture to compare against).
# The package is laid over /usr in a private mount namespace, as in
# installed.sh, so nothing is installed on the machine. Needs root.
# usage: release.sh PACKAGE_DIR VERSION SOURCE_DIR
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }

if [ "${1-}" != --inside ]; then
    packages=$1 version=$2 source=$3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    dpkg-deb -x "$packages/kelvane_${version}_$(dpkg --print-architecture).deb" "$work/root"
    unshare --mount bash "$0" --inside "$work" "$source"
    exit
fi

work=$2 source=$3
mount --make-rprivate /
mount -t overlay overlay -o "lowerdir=$work/root/usr:/usr" /usr || fail "cannot lay the package over /usr"
[ -x /usr/lib/kelvane/player-runtime/kelvane-player ] || fail "the package holds no player runtime"

cd "$work"
ffmpeg -v error -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=4" -ac 2 song.wav
/usr/bin/kelvane-new party --music song.wav >/dev/null 2>&1 || fail "kelvane-new from the package fails"
mkdir out
(cd party && /usr/bin/kelvane-release --out "$work/out") >release.out 2>&1 ||
    { cat release.out; fail "kelvane-release from the package fails"; }
[ -x out/party/party ] && [ -f out/party.tar.gz ] || fail "no release: $(ls out)"
echo "ok: the packaged kelvane-release made out/party and out/party.tar.gz"

KELVANE_CAPTURE=/usr/bin/kelvane-capture "$source/tools/check-release" "$work/out/party" ||
    fail "the release made with the package does not pass tools/check-release"
echo "ok: it passes tools/check-release"
