#!/usr/bin/env bash
# build/dido /S on a FUSE file system whose listings give no inode numbers
# (FUSE_UNKNOWN_INO for every entry, as FUSE file systems without inode
# numbers of their own do): every directory is entered, also those whose
# listings give back their directory on the way down (deeper than 16) and
# are reopened on the way back up. The whole report, byte for byte.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
[ -x "${LISTING_FS:-}" ] || skip "the FUSE test file system was not built (libfuse3-dev)"
[ "$(id -u)" -eq 0 ] || skip "mounting a FUSE file system here needs root"
[ -c /dev/fuse ] && { : <>/dev/fuse; } 2>/dev/null || skip "needs /dev/fuse"

work="$(mktemp -d /tmp/dido-e2e-fuse-XXXXXX)"
on_exit "rm -rf '$work'"
mkdir "$work/mnt"
"$LISTING_FS" "$work/mnt" -s 2>/dev/null || skip "the FUSE file system cannot be mounted here"
unmount_at_exit "$work/mnt"
[ "$(python3 -c 'import os, sys; print(next(e.inode() for e in os.scandir(sys.argv[1]) if e.name == "d"))' "$work/mnt")" = 4294967295 ] ||
    fail "the listing gives an inode: this file system does not show what the test is for"

T="$(drive_path "$work/mnt")"
# With /D every directory and file is named as it is reached: the chain
# down, then each level's file on the way back up.
{
    banner
    heading "$T\\" with
    paths=("$T\\")
    for ((level = 1; level <= 24; level++)); do paths+=("${paths[level - 1]}d\\"); done
    for path in "${paths[@]}"; do printf 'Checking \\\\?\\%s\r\n' "$path"; done
    for ((level = 24; level >= 0; level--)); do printf 'Checking \\\\?\\%sf\r\n' "${paths[level]}"; done
    printf '\r\n%s bytes in 0 ADS listed\r\n' "$(ten_wide 0)"
} >"$work/expected"
"$DIDO" "$work/mnt" /S /D >"$work/actual"
expect_report "a file system without inode numbers" "$work/expected" "$work/actual"
