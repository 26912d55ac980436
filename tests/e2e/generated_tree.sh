#!/usr/bin/env bash
# build/dido /S on a generated tree: the set of stream lines equals the
# streams written, and the total line adds them up.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir "$tree"
RANDOM=20240  # the same tree on every run

: >"$work/written"
count=0 bytes=0

# add_stream PATH DISPLAY: a stream of a random name and size.
add_stream() {
    local name="s$RANDOM" length=$((RANDOM % 1500))
    samba_stream "$1" "$name" "$(head -c "$length" /dev/zero | tr '\0' 'x')"
    printf '%s  %s:%s\n' "$(ten_wide $length)" "$2" "$name" >>"$work/written"
    count=$((count + 1))
    bytes=$((bytes + length))
}

directories=("")
for ((d = 1; d <= 40; d++)); do
    parent="${directories[RANDOM % ${#directories[@]}]}"
    relative="${parent:+$parent/}dir $d"
    mkdir "$tree/$relative"
    directories+=("$relative")
    ((RANDOM % 4 == 0)) && add_stream "$tree/$relative" "$T\\${relative//\//\\}\\"
done
for ((f = 1; f <= 400; f++)); do
    parent="${directories[RANDOM % ${#directories[@]}]}"
    relative="${parent:+$parent/}file-$f.txt"
    head -c $((RANDOM % 100)) /dev/zero >"$tree/$relative"
    if ((f % 10 == 0)); then
        add_stream "$tree/$relative" "$T\\${relative//\//\\}"
        ((RANDOM % 2 == 0)) && add_stream "$tree/$relative" "$T\\${relative//\//\\}"
    fi
done

timeout 120 "$DIDO" "$T" /S >"$work/out"

# The stream lines: after the rule line, up to the empty line before the total.
sed -n '/^----------  /,/^\r$/p' "$work/out" | sed '1d;$d' | tr -d '\r' | sort >"$work/listed"
sort "$work/written" >"$work/expected"
if ! cmp -s "$work/expected" "$work/listed"; then
    diff "$work/expected" "$work/listed" >&2 || true
    fail "the stream lines differ from the streams written"
fi
total="$(tail -n 1 "$work/out")"
[ "$total" = "$(ten_wide $bytes) bytes in $count ADS listed"$'\r' ] || fail "total line: $total (wrote $bytes bytes in $count streams)"
echo "ok: $count streams, $bytes bytes, each listed once"
