#!/usr/bin/env bash
# build/dido /S, many times over, on trees whose entries someone exchanges
# all the while (renameat2 RENAME_EXCHANGE): a directory with a link to a
# directory outside the tree, and a file with a link to a FIFO. Each report
# is, byte for byte, one that the tree could give at some moment: the
# directory's streams or not, its error line (ERROR_DIRECTORY, with the
# mark) where it changed while it was read, never a stream from outside the
# tree; and the FIFO is never opened. Once more with the attribute calls by
# name denied, where every file is opened.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
: "${EXCHANGE_NAMES:?EXCHANGE_NAMES must name the exchanging program}"
: "${DENY_SYSCALLS:?DENY_SYSCALLS must name the filter program}"
need_tools setfattr

make_workdir
runs=150
listxattrat=465
getxattrat=464

mkdir -p "$work/dirs/tree/d" "$work/dirs/outside" "$work/files/tree" "$work/files/outside"
: >"$work/dirs/tree/d/inner"
samba_stream "$work/dirs/tree/d" mine "a"
samba_stream "$work/dirs/tree/d/inner" s "bc"
: >"$work/dirs/outside/secret"
samba_stream "$work/dirs/outside" SECRET "x"
samba_stream "$work/dirs/outside/secret" SECRET "x"
ln -s "$work/dirs/outside" "$work/dirs/link"
printf 'data' >"$work/files/tree/f"
samba_stream "$work/files/tree/f" mine "abc"
mkfifo "$work/files/outside/fifo"
ln -s "$work/files/outside/fifo" "$work/files/link"

# report NAME TARGET LINES SUMMARY [marked]: an expected report in NAME.
report() {
    {
        banner
        heading "$2\\" with
        printf '%s' "$3"
        printf '\r\n'
        [ "${5:-}" = marked ] && printf 'The following summary might be incorrect because there was at least one error!\r\n\r\n'
        printf '%s\r\n' "$4"
    } >"$work/$1"
}
D="$(drive_path "$work/dirs/tree")"
F="$(drive_path "$work/files/tree")"
mine="$(ten_wide 1)  $D\\d\\:mine"$'\r\n'
inner="$(ten_wide 2)  $D\\d\\inner:s"$'\r\n'
# The directory listed, its own streams only (listed as a link, opened as
# the directory it was again), none (a link), or its error line where it
# was no longer the directory listed: at its own streams, at its listing.
report dirs.whole "$D" "$mine$inner" "         3 bytes in 2 ADS listed"
report dirs.own "$D" "$mine" "         1 bytes in 1 ADS listed"
report dirs.none "$D" "" "         0 bytes in 0 ADS listed"
report dirs.changed "$D" "Error 267 opening $D\\d\\"$'\r\n' "         0 bytes in 0 ADS listed" marked
report dirs.changed-inside "$D" "$mine""Error 267 opening $D\\d\\*"$'\r\n' "         1 bytes in 1 ADS listed" marked
# The file, or a link (as itself, or to a FIFO): no stream.
report files.file "$F" "$(ten_wide 3)  $F\\f:mine"$'\r\n' "         3 bytes in 1 ADS listed"
report files.link "$F" "" "         0 bytes in 0 ADS listed"

# A writer of the FIFO waits for a reader: if a run opened the FIFO, it
# would go on and leave its mark.
(: >"$work/files/outside/fifo" && : >"$work/fifo-opened") &
writer=$!
on_exit "kill $writer 2>/dev/null"

# scan SET ENTRY [DENY...]: runs DIDO on SET's tree while its ENTRY and the
# link beside the tree are exchanged; every report must be one of SET's.
scan() {
    local set="$1" entry="$2" exchanger run kind
    shift 2
    "$EXCHANGE_NAMES" "$work/$set/tree/$entry" "$work/$set/link" >"$work/$set.ready" &
    exchanger=$!
    until [ -s "$work/$set.ready" ]; do
        kill -0 "$exchanger" 2>/dev/null || fail "the names of $set cannot be exchanged"
        sleep 0.01
    done
    declare -A seen=()
    for ((run = 0; run < runs; run++)); do
        "$@" "$DIDO" "$work/$set/tree" /S >"$work/actual" || true
        for kind in "$work/$set".*; do
            [ "$kind" = "$work/$set.ready" ] && continue
            if cmp -s "$kind" "$work/actual"; then
                seen[${kind##*/}]=$((${seen[${kind##*/}]:-0} + 1))
                continue 2
            fi
        done
        kill "$exchanger"
        echo "--- got (run $run)" >&2
        cat -A "$work/actual" >&2
        fail "$set: a report that the tree never gave"
    done
    kill "$exchanger"
    wait "$exchanger" 2>/dev/null || true
    for kind in "${!seen[@]}"; do echo "$kind: ${seen[$kind]} of $runs"; done
}

scan dirs d
scan files f
scan dirs d "$DENY_SYSCALLS" 38 "$listxattrat" "$getxattrat" --
scan files f "$DENY_SYSCALLS" 38 "$listxattrat" "$getxattrat" --
[ ! -e "$work/fifo-opened" ] || fail "a run opened the FIFO"
echo "ok: swapped entries"
