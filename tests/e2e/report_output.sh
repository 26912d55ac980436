#!/usr/bin/env bash
# build/dido writes its report in large blocks: a report of several blocks
# comes out whole and in order, to a file and through a pipe, and a report
# that cannot be written (a full device, a closed standard output, a reader
# that stops early) ends with exit code 1 and the message on standard error.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir "$tree"
# About 3000 lines of some 100 bytes: several blocks of output.
names=()
for ((i = 0; i < 3000; i++)); do names+=("$tree/a-file-with-a-rather-long-name-to-fill-the-report-$i.txt"); done
printf 'x' | tee "${names[@]}" >/dev/null
setfattr -n 'user.DosStream.Zone.Identifier:$DATA' -v '0x5a6f6e6549643d3300' "${names[@]}"

{
    banner
    heading "$T\\"
    while IFS= read -r name; do
        printf '%s  %s\r\n' "$(ten_wide 8)" "$T\\$name:Zone.Identifier"
    done < <(entries "$tree")
    printf '\r\n%s bytes in 3000 ADS listed\r\n' "$(ten_wide 24000)"
} >"$work/expected"

"$DIDO" "$T" >"$work/out"
expect_report "a report of several blocks, to a file" "$work/expected" "$work/out"
"$DIDO" "$T" | cat >"$work/piped"
expect_report "a report of several blocks, through a pipe" "$work/expected" "$work/piped"

# expect_write_failure NAME: runs dido with the redirection given after the name.
expect_write_failure() {
    local name="$1" rc=0
    shift
    "$@" 2>"$work/err" || rc=$?
    [ "$rc" -eq 1 ] || fail "$name: exit code $rc, expected 1"
    printf 'Error writing to standard output\r\n' >"$work/message"
    cmp -s "$work/message" "$work/err" || fail "$name: standard error holds $(cat -A "$work/err")"
    echo "ok: $name"
}

small="$work/small"
mkdir "$small"
printf 'x' >"$small/a.txt"
# A short report stays within one block: only the final write can fail.
expect_write_failure "a short report to a full device" bash -c '"$1" "$2" >/dev/full' _ "$DIDO" "$(drive_path "$small")"
expect_write_failure "a long report to a full device" bash -c '"$1" "$2" >/dev/full' _ "$DIDO" "$T"
expect_write_failure "standard output closed" bash -c '"$1" "$2" >&-' _ "$DIDO" "$T"
# The reader takes the first bytes and goes away; dido must not end by SIGPIPE.
expect_write_failure "a reader that stops early" bash -c 'set -o pipefail; "$1" "$2" | head -c 100 >/dev/null' _ "$DIDO" "$T"
