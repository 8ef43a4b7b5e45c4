#!/usr/bin/env bash
# bundleRuntime.sh PLAYER OUT: makes OUT/ the player's runtime as a release
# carries it: OUT/kelvane-player and OUT/lib/ with every library the player
# needs that a party machine does not have of its own (machineLibraries.sh),
# each found through $ORIGIN, so the folder runs wherever it is unpacked.
# The walk stops at a machine library: what only those pull in (libpulse's
# own helpers, say) is the machine's business, and a copy of it would fight
# the machine's.
set -euo pipefail
player=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/machineLibraries.sh"

rm -rf "$out.new"
mkdir -p "$out.new/lib"

# soname -> path, as this machine's loader resolves the player's whole closure.
declare -A path_of
while read -r name arrow path _; do
    [ "$arrow" = "=>" ] && [ -f "$path" ] && path_of[$name]=$path
done < <(ldd "$player")

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

declare -A seen
queue=("$player")
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for name in $(needed "$file"); do
        is_machine_library "$name" && continue
        [ -n "${seen[$name]:-}" ] && continue
        seen[$name]=1
        source=${path_of[$name]:-}
        if [ -z "$source" ]; then
            echo "bundleRuntime: $name, needed by $file, is not found" >&2
            exit 1
        fi
        cp -L "$source" "$out.new/lib/$name"
        chmod 0644 "$out.new/lib/$name"
        queue+=("$out.new/lib/$name")
    done
done

# Symbols and debug information are for the developer, not the party.
strip --strip-unneeded -o "$out.new/kelvane-player" "$player"
patchelf --set-rpath '$ORIGIN/lib' "$out.new/kelvane-player"
for library in "$out.new"/lib/*; do
    patchelf --set-rpath '$ORIGIN' "$library"
done
rm -rf "$out"
mv "$out.new" "$out"
