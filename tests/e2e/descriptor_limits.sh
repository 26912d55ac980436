#!/usr/bin/env bash
# build/dido /S on a deep tree under a table of open-file limits (odd and
# even): the walk holds a few descriptors however deep it goes, so from a
# small limit on every level is listed; below that, every level that cannot
# be read has an error line for it or for a directory above it, and the
# summary warns. Nothing is ever left out in silence.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
levels=300
mkdir "$tree"
(
    cd "$tree"
    for ((i = 1; i <= levels; i++)); do
        mkdir d && cd d
        printf 'x' >f
        samba_stream f s "level $i"
    done
)

# check_run LIMIT: the report under ulimit -n LIMIT.
check_run() {
    local limit="$1" out="$work/out-$1" path="$T" i errors listed missing=0
    (ulimit -n "$limit" && "$DIDO" "$T" /S) >"$out" || fail "limit $limit: exit code $?"
    tr -d '\r' <"$out" | { grep -E '^(Error|Could not open)' || true; } | sed -E 's/^Error [0-9]+ opening //; s/^Could not open "(.*)" !$/\1/' >"$work/errors"
    for ((i = 1; i <= levels; i++)); do
        path="$path\\d"
        if grep -qxF "$(ten_wide $((6 + ${#i})))  $path\\f:s" <(tr -d '\r' <"$out"); then continue; fi
        missing=$((missing + 1))
        # An error line for this level's directory, its file, or a directory above.
        local named=no line
        while IFS= read -r line; do
            case "$path\\f" in "${line%\\}"*) named=yes ;; esac
        done <"$work/errors"
        [ "$named" = yes ] || fail "limit $limit: level $i is missing without an error line"
    done
    if [ "$missing" -gt 0 ] || [ -s "$work/errors" ]; then
        grep -q 'might be incorrect' "$out" || fail "limit $limit: errors, but the summary does not warn"
    fi
    echo "ok: limit $limit: $((levels - missing)) of $levels levels listed, $(wc -l <"$work/errors") error lines"
    [ "$limit" -lt 64 ] || [ "$missing" -eq 0 ] || fail "limit $limit: the walk needs more descriptors than a few"
}

for limit in 6 7 8 9 10 11 12 15 16 17 24 25 64 65 1024; do check_run "$limit"; done
