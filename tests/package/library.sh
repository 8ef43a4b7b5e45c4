#!/usr/bin/env bash
# Builds examples/minimal-sync against nothing but the kelvane-dev package
# unpacked into a temporary root, once with its Makefile (pkg-config) and
# once with CMake (find_package), and checks that each program reads the
# example's track right.
# usage: library.sh PACKAGE_DIR SOURCE_DIR VERSION
set -euo pipefail
packages=$1 source=$2 version=$3
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

root=$work/root
dpkg-deb -x "$packages/kelvane-dev_${version}_$arch.deb" "$root"
pcdir=$(dirname "$(find "$root" -name kelvane-sync.pc)")

# pkg-config sees only the unpacked root: no installed copy can stand in.
export PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH=
[ "$(pkg-config --modversion kelvane-sync)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion kelvane-sync)"
for flag in $(pkg-config --cflags --libs kelvane-sync); do
    case "$flag" in
    -I* | -L*)
        case "$(realpath -m "${flag#-?}")" in "$(realpath "$root")"/*) ;; *) fail "$flag points outside the unpacked root" ;; esac ;;
    esac
done

# The example's track: 1.0 at row 0, linear to 0.5 at row 16, held after it.
# The rows before the first key take its value; the fractional row is read
# between keys.
expected="row -4: fade 1
row 0: fade 1
row 4.5: fade 0.859375
row 8: fade 0.75
row 16: fade 0.5
row 100: fade 0.5"
rows=(-4 0 4.5 8 16 100)

check_program() { # check_program HOW BINARY
    local run=$work/run-$1
    mkdir -p "$run"
    cp "$source/examples/minimal-sync/sync_fade.track" "$run/"
    local got
    got=$(cd "$run" && "$2" "${rows[@]}") || fail "$1: minimal-sync exits with status $?"
    [ "$got" = "$expected" ] || fail "$1: minimal-sync printed
$got
expected
$expected"
    # Without the file the track is empty and reads 0.
    got=$(cd "$work" && "$2" 8) || fail "$1: minimal-sync without a track file exits with status $?"
    [ "$got" = "row 8: fade 0" ] || fail "$1: without a track file: $got"
    echo "ok: minimal-sync built with $1 reads the track"
}

# The plain Makefile, in a copy: nothing is written into the sources.
cp -r "$source/examples/minimal-sync" "$work/make"
rm -f "$work/make/minimal-sync"
make -s -C "$work/make" CFLAGS="-O2 -Wall -Wextra -Werror" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "make"; }
check_program make "$work/make/minimal-sync"

# CMake's package, found through the prefix alone.
cmake -S "$source/examples/minimal-sync" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "cmake configure"; }
found=$(sed -n 's/^KelvaneSync_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
case "$found" in "$root"/*) ;; *) fail "CMake found KelvaneSync in '$found', not in the unpacked root" ;; esac
cmake --build "$work/cmake" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "cmake build"; }
check_program cmake "$work/cmake/minimal-sync"
