#!/usr/bin/env bash
# build/dido /S with file systems mounted below the target: a mount point
# (a tmpfs, and a bind mount of a directory of the same file system) has its
# own streams listed, those of the root of what is mounted there, and is
# never entered; /A counts nothing below it. A target that is itself a mount
# point is scanned as usual. Needs root to mount.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

[ "$(id -u)" -eq 0 ] || skip "mounting needs root"
make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir -p "$tree/m" "$tree/b" "$work/other"
mount -t tmpfs dido-e2e "$tree/m" 2>/dev/null || skip "cannot mount a tmpfs here"
on_exit "umount '$tree/m'"
setfattr -n user.dido-probe -v 1 "$tree/m" 2>/dev/null || skip "this kernel's tmpfs keeps no user extended attributes"
setfattr -x user.dido-probe "$tree/m"
mount --bind "$work/other" "$tree/b" || skip "cannot bind-mount here"
on_exit "umount '$tree/b'"

printf 'a' >"$tree/a.txt"
samba_stream "$tree/a.txt" x "1234"
samba_stream "$tree/m" r "R"
mkdir "$tree/m/in"
printf 'f' >"$tree/m/in/f"
samba_stream "$tree/m/in/f" s "not listed"
samba_stream "$work/other" o "OO"
printf 'g' >"$work/other/g"
samba_stream "$work/other/g" t "not listed"

# The lines of the target's entries, in the order the directory gives them.
entry_lines() {
    local name
    while IFS= read -r name; do
        case "$name" in
            a.txt) printf '%s  %s\r\n' "$(ten_wide 4)" "$T\\a.txt:x" ;;
            m) printf '%s  %s\r\n' "$(ten_wide 1)" "$T\\m\\:r" ;;
            b) printf '%s  %s\r\n' "$(ten_wide 2)" "$T\\b\\:o" ;;
        esac
    done < <(entries "$tree")
}

{
    banner
    heading "$T\\" with
    entry_lines
    printf '\r\n%s bytes in 3 ADS listed\r\n' "$(ten_wide 7)"
} >"$work/expected"
"$DIDO" "$T" /S >"$work/out"
expect_report "mount points below the target are listed, not entered" "$work/expected" "$work/out"

# /A: a.txt (main stream 20 + 14 + 1, stream 20 + 16 + 4), m and b (one
# backup record each: 20 + 16 + data); nothing of what is below them.
"$DIDO" "$T" /S /A | tr -d '\r' | grep -qxF "$(ten_wide $((35 + 40 + 37 + 38))) bytes (uncompressed) used by $T\\ and subdirectories" ||
    fail "/A counts what is below a mount point: $("$DIDO" "$T" /S /A | tr -d '\r' | grep 'used by')"
echo "ok: /A counts nothing below a mount point"

M="$T\\m"
{
    banner
    heading "$M\\" with
    printf '%s  %s\r\n' "$(ten_wide 1)" "$M\\:r"
    printf '%s  %s\r\n' "$(ten_wide 10)" "$M\\in\\f:s"
    printf '\r\n%s bytes in 2 ADS listed\r\n' "$(ten_wide 11)"
} >"$work/expected"
"$DIDO" "$M" /S >"$work/out"
expect_report "a target that is a mount point is scanned" "$work/expected" "$work/out"
