#!/usr/bin/env bash
# Every unit of every library the programs are made of is named in
# ARCHITECTURE.md, so the page cannot fall behind the build: a unit added,
# moved or renamed without a word there fails this test, naming it.
#   architecture.sh SOURCE_ROOT
set -euo pipefail
top=$1
page="$top/ARCHITECTURE.md"
missing=()
# The libraries of the programs: test support and benchmarks are not the
# system's architecture.
while IFS= read -r cmake; do
    folder=$(dirname "$cmake")
    while read -r library source; do
        unit=$(basename "${source%.*}")
        where=${source/\$\{CMAKE_SOURCE_DIR\}\//}
        [ "$where" != "$source" ] || where=${folder#"$top"/}/$source
        grep -qw -- "$unit" "$page" || missing+=("$unit ($where, in $library)")
    done < <(awk '
        /add_library\(/ { inside = 1; text = "" }
        inside { text = text " " $0 }
        inside && /\)/ {
            inside = 0
            sub(/.*add_library\(/, "", text); sub(/\).*/, "", text)
            n = split(text, word, /[ \t]+/)
            name = ""
            for (i = 1; i <= n; i++) {
                if (word[i] == "") continue
                if (name == "") { name = word[i]; continue }
                if (word[i] ~ /\.(c|cpp)$/) print name, word[i]
            }
        }' "$cmake")
done < <(find "$top" -name CMakeLists.txt -not -path "$top/tests/*" -not -path "$top/bench/*" \
    -not -path "$top/build*" -not -path "$top/examples/*" | sort)
if [ ${#missing[@]} -gt 0 ]; then
    printf 'ARCHITECTURE.md does not name the unit %s\n' "${missing[@]}"
    exit 1
fi
echo "ARCHITECTURE.md names every unit of every library"
