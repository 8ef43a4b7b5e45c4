#!/usr/bin/env bash
# Every library and program the build makes, and every unit of each, is
# named in ARCHITECTURE.md, so the page cannot fall behind the build: a
# library, program or unit added, moved or renamed without a word there
# fails this test, naming it.
#   architecture.sh SOURCE_ROOT
set -euo pipefail
top=$1
page="$top/ARCHITECTURE.md"
missing=()
# The libraries and programs of the system: test support and benchmarks are
# not its architecture. Each add_library(NAME ...) and kelvane_program(NAME
# ...) gives one line "NAME" and one "NAME SOURCE" per C or C++ source.
while IFS= read -r cmake; do
    folder=$(dirname "$cmake")
    while read -r made source; do
        if [ -z "$source" ]; then
            grep -qw -- "$made" "$page" || missing+=("$made (made in ${cmake#"$top"/})")
            continue
        fi
        unit=$(basename "${source%.*}")
        where=${source/\$\{CMAKE_SOURCE_DIR\}\//}
        [ "$where" != "$source" ] || where=${folder#"$top"/}/$source
        grep -qw -- "$unit" "$page" || missing+=("$unit ($where, in $made)")
    done < <(awk '
        /^[ \t]*(add_library|kelvane_program)\(/ { inside = 1; text = "" }
        inside { text = text " " $0 }
        inside && /\)/ {
            inside = 0
            sub(/^[ \t]*(add_library|kelvane_program)\(/, "", text); sub(/\).*/, "", text)
            n = split(text, word, /[ \t]+/)
            name = ""
            for (i = 1; i <= n; i++) {
                if (word[i] == "") continue
                if (name == "") { name = word[i]; print name; continue }
                if (word[i] ~ /\.(c|cpp)$/) print name, word[i]
            }
        }' "$cmake")
done < <(find "$top" -name CMakeLists.txt -not -path "$top/tests/*" -not -path "$top/bench/*" \
    -not -path "$top/build*" -not -path "$top/examples/*" | sort)
if [ ${#missing[@]} -gt 0 ]; then
    printf 'ARCHITECTURE.md does not name %s\n' "${missing[@]}"
    exit 1
fi
echo "ARCHITECTURE.md names every library, program and unit the build makes"
