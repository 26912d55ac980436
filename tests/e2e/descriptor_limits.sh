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

# The line of every level's stream.
path="$T"
for ((i = 1; i <= levels; i++)); do
    path="$path\\d"
    printf '%s  %s\n' "$(ten_wide $((6 + ${#i})))" "$path\\f:s"
done >"$work/expected"

# check_run LIMIT: the report under ulimit -n LIMIT.
check_run() {
    local limit="$1" out="$work/out-$1" missing=0
    # Only the three standard streams are open when dido starts, whatever
    # the test runner passed on.
    (
        for fd in $(ls /proc/$BASHPID/fd); do
            [ "$fd" -le 2 ] || eval "exec $fd>&-" 2>/dev/null || true
        done
        ulimit -n "$limit" && exec "$DIDO" "$T" /S
    ) >"$out" || fail "limit $limit: exit code $?"
    tr -d '\r' <"$out" >"$work/lines"
    { grep -E '^(Error|Could not open)' "$work/lines" || true; } |
        sed -E 's/^Error [0-9]+ opening //; s/^Could not open "(.*)" !$/\1/' >"$work/errors"
    # The levels whose line is missing, each by its file's path.
    { grep -vxFf "$work/lines" "$work/expected" || true; } | sed -E 's/^ *[0-9]+  (.*):s$/\1/' >"$work/missing"
    local file line named
    while IFS= read -r file; do
        missing=$((missing + 1))
        # An error line for this level's directory, its file, or a directory above.
        named=no
        while IFS= read -r line; do
            case "$file" in "${line%\\}"*) named=yes ;; esac
        done <"$work/errors"
        [ "$named" = yes ] || fail "limit $limit: $file is missing without an error line"
    done <"$work/missing"
    if [ "$missing" -gt 0 ] || [ -s "$work/errors" ]; then
        grep -q 'might be incorrect' "$out" || fail "limit $limit: errors, but the summary does not warn"
    fi
    echo "ok: limit $limit: $((levels - missing)) of $levels levels listed, $(wc -l <"$work/errors") error lines"
    [ "$limit" -lt 64 ] || [ "$missing" -eq 0 ] || fail "limit $limit: the walk needs more descriptors than a few"
}

limits=(6 7 8 9 10 11 12 15 16 17 24 25 64 65 1024)
# The sanitizers' own checks need descriptors (a pipe to test memory): under
# them the smallest limits test the sanitizers, not dido.
if grep -q __asan_init "$DIDO"; then
    echo "note: a sanitizer build: limits from 64 on"
    limits=(64 65 1024)
fi
for limit in "${limits[@]}"; do check_run "$limit"; done
