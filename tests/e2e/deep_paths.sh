#!/usr/bin/env bash
# build/dido /S on a tree as deep as a path may be: a chain of directories of
# 250-character names down to a directory D whose long path leaves room for
# one more name of some length. In D a file whose path fits is listed; a file
# and a directory whose paths would pass the 33000 characters a path may hold
# give error 206 and the summary's mark, and never D's streams under their
# names; the walk goes on with D's next entry. Then a chain of one-character
# directories as deep as a path may hold (16,000 levels): the walk reaches
# its bottom without running out of stack, in every build.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir "$tree"

capacity=33000
link=$(printf 'n%.0s' {1..250})
# The long path of the tree: "\\?\", its drive path and a backslash.
long=$((4 + ${#T} + 1))
levels=$(((capacity - 1 - long) / 251))
# The name that would just reach the capacity must leave one character for
# the name that just fits.
[ $((capacity - long - 251 * levels)) -ge 2 ] || levels=$((levels - 1))
room=$((capacity - long - 251 * levels))  # units a name in D would need to reach the capacity
[ "$room" -le 255 ] || fail "no name of at most 255 bytes reaches the capacity ($room)"
name_of() { printf "$1%.0s" $(seq "$2"); }
fits=$(name_of f $((room - 1)))
over=$(name_of o "$room")
over_dir=$(name_of p "$room")

shown="$T\\"
(
    cd "$tree"
    for ((i = 0; i < levels; i++)); do
        mkdir "$link"
        cd -P -- "$link"
    done
    samba_stream . own "mine"
    printf 'x' >"$fits"
    samba_stream "$fits" a "ab"
    printf 'x' >"$over"
    samba_stream "$over" b "abc"
    mkdir "$over_dir"
    samba_stream "$over_dir" c "abcd"
    printf 'x' >"$over_dir/x"
    printf 'x' >after
    samba_stream after z "abcde"
    entries . >"$work/entries"
)
for ((i = 0; i < levels; i++)); do shown+="$link\\"; done

{
    banner
    heading "$T\\" with
    printf '%s  %s\r\n' "$(ten_wide 4)" "$shown:own"
    while IFS= read -r name; do
        case "$name" in
            "$fits") printf '%s  %s\r\n' "$(ten_wide 2)" "$shown$fits:a" ;;
            "$over") printf 'Error 206 opening %s\r\n' "$shown$over" ;;
            "$over_dir") printf 'Error 206 opening %s\r\n' "$shown$over_dir\\" ;;
            after) printf '%s  %s\r\n' "$(ten_wide 5)" "${shown}after:z" ;;
        esac
    done <"$work/entries"
    printf '\r\nThe following summary might be incorrect because there was at least one error!\r\n'
    printf '\r\n%s bytes in 3 ADS listed\r\n' "$(ten_wide 11)"
} >"$work/expected"
timeout 120 "$DIDO" "$T" /S >"$work/out"
expect_report "entries past the path capacity" "$work/expected" "$work/out"

# The deepest tree a path can hold: one-character names, each level two units.
narrow="$work/narrow"
mkdir "$narrow"
N="$(drive_path "$narrow")"
depth=$(((capacity - (4 + ${#N} + 1) - 1) / 2))
python3 - "$narrow" "$depth" <<'PY'
import os, sys
os.chdir(sys.argv[1])
for _ in range(int(sys.argv[2])):
    os.mkdir('d')
    os.chdir('d')
os.setxattr('.', 'user.DosStream.bottom:$DATA', b'xyz\0')
PY
bottom="$N\\$(printf 'd\\%.0s' $(seq "$depth"))"
{
    banner
    heading "$N\\" with
    printf '%s  %s\r\n' "$(ten_wide 3)" "$bottom:bottom"
    printf '\r\n%s bytes in 1 ADS listed\r\n' "$(ten_wide 3)"
} >"$work/expected"
timeout 120 "$DIDO" "$N" /S >"$work/out"
expect_report "a tree as deep as a path may be" "$work/expected" "$work/out"
