#!/usr/bin/env bash
# Checks the packages cpack made: their files (dpkg-deb -c), their control
# fields (dpkg-deb -f) and lintian's verdict.
# usage: contents.sh PACKAGE_DIR SOURCE_DIR VERSION PROGRAM...
set -euo pipefail
packages=$1 source=$2 version=$3
shift 3
programs=("$@")
arch=$(dpkg --print-architecture)
main=$packages/kelvane_${version}_$arch.deb
dev=$packages/kelvane-dev_${version}_$arch.deb
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for deb in "$main" "$dev"; do
    [ -f "$deb" ] || { echo "FAIL: no $deb (did package_build run?)"; exit 1; }
done

# ---- files ----
listing() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
main_files=$(listing "$main")
dev_files=$(listing "$dev")
expect() { # expect LISTING PATTERN...: each extended regex matches a whole path of the listing
    local files=$1; shift
    for pattern in "$@"; do
        grep -qxE "$pattern" <<<"$files" || fail "no file matches $pattern"
    done
}

wanted=(/usr/share/doc/kelvane/README.md /usr/share/doc/kelvane/copyright /usr/share/doc/kelvane/changelog.gz)
for program in "${programs[@]}"; do
    wanted+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz")
done
# Every resource and every track of the sources is in the package.
while IFS= read -r file; do wanted+=("/usr/share/kelvane/res/$file"); done < <(cd "$source/res" && find . -type f | sed 's|^\./||')
while IFS= read -r track; do wanted+=("/usr/share/kelvane/demo/$(basename "$track")"); done < <(git -C "$source" ls-files 'demo/*.track')
expect "$main_files" "${wanted[@]}"

expect "$dev_files" /usr/include/kelvane/sync.h \
    '/usr/lib/[^/]+/libkelvane-sync\.a' \
    '/usr/lib/[^/]+/pkgconfig/kelvane-sync\.pc' \
    '/usr/lib/[^/]+/cmake/KelvaneSync/KelvaneSyncConfig\.cmake' \
    /usr/share/doc/kelvane-dev/copyright /usr/share/doc/kelvane-dev/changelog.gz

# Nothing outside /usr, nothing under /usr/local, and the two packages share no file.
for files in "$main_files" "$dev_files"; do
    outside=$(grep -vE '^/usr/' <<<"$files" | grep -vxE '/' || true)
    [ -z "$outside" ] || fail "files outside /usr: $outside"
    ! grep -q '^/usr/local' <<<"$files" || fail "files under /usr/local"
done
shared=$(comm -12 <(grep -v '/$' <<<"$main_files" | sort) <(grep -v '/$' <<<"$dev_files" | sort))
[ -z "$shared" ] || fail "files in both packages: $shared"

# ---- control fields ----
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$main" "$dev"; do
    [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version $(field "$deb" Version), expected $version"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb"): architecture $(field "$deb" Architecture)"
done
[ "$(field "$main" Package)" = kelvane ] || fail "main package is named $(field "$main" Package)"
[ "$(field "$dev" Package)" = kelvane-dev ] || fail "dev package is named $(field "$dev" Package)"

# Depends names what the programs load at run time, and no build-only package.
depends=$(field "$main" Depends | tr ',|' '\n\n' | sed -E 's/^ *//; s/[ (].*//' | sort -u)
echo "kelvane depends on: $(tr '\n' ' ' <<<"$depends")"
runtime=('libglfw3' 'libsdl2-.*' 'libsndfile1' 'libepoxy0' 'libasound2' 'libkissfft-float.*' 'libncurses.*' 'libgl1' 'libstdc\+\+6' 'libc6')
if printf '%s\n' "${programs[@]}" | grep -qx kelvane-capture; then
    runtime+=('libavcodec.*' 'libavformat.*' 'libswscale.*' 'libswresample.*' 'libavutil.*')
fi
for name in "${runtime[@]}"; do
    grep -qxE "$name" <<<"$depends" || fail "Depends lacks $name"
done
build_only=$(grep -E -- '-dev$|^(build-essential|cmake|pkg-config|pkgconf|gcc.*|g\+\+.*|clang.*|lame|libgtest.*|libbenchmark.*)$' <<<"$depends" || true)
[ -z "$build_only" ] || fail "Depends names build-only packages: $build_only"

# ---- lintian ----
if ! report=$(lintian --allow-root --fail-on error "$main" "$dev" 2>&1); then
    fail "lintian reports errors"
fi
echo "${report:-lintian: nothing to report}"
! grep -q '^E:' <<<"$report" || fail "lintian errors above"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "ok: packages hold what they should, Depends is right, lintian finds no error"
