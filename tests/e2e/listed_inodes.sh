#!/usr/bin/env bash
# build/dido /S on file systems whose listings do not give a directory's own
# inode: overlayfs (a merged directory is listed with its lower inode, and
# has its upper one) and a FUSE file system without inode numbers
# (FUSE_UNKNOWN_INO for every entry). Every directory is entered, also those
# whose listings give back their directory on the way down (deeper than 16)
# and are reopened on the way back up. Whole reports, byte for byte.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
[ "$(id -u)" -eq 0 ] || skip "mounting here needs root"

work="$(mktemp -d /tmp/dido-e2e-inodes-XXXXXX)"
on_exit "rm -rf '$work'"

# overlayfs, both layers on one file system: "a" is in both, so merged.
# The streams are put in the layers before the mount: nothing is written
# through it, which would make overlayfs note the directory and list it
# with its own inode.
mkdir -p "$work/lower/a/b" "$work/upper/a/c" "$work/overlay-work" "$work/merged"
if samba_stream "$work/lower/a/b" in-b "1" 2>/dev/null && samba_stream "$work/upper/a/c" in-c "22" &&
    mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/overlay-work" "$work/merged" 2>/dev/null; then
    unmount_at_exit "$work/merged"
    O="$(drive_path "$work/merged")"
    # First: a look at the directory before it (ls below) lets overlayfs list
    # it with its own inode.
    "$DIDO" "$work/merged" /S >"$work/actual"
    {
        banner
        heading "$O\\" with
        for entry in $(ls -U "$work/merged/a"); do  # in the listing's order
            case "$entry" in
                b) printf '%s  %s\r\n' "$(ten_wide 1)" "$O\\a\\b\\:in-b" ;;
                c) printf '%s  %s\r\n' "$(ten_wide 2)" "$O\\a\\c\\:in-c" ;;
            esac
        done
        printf '\r\n%s bytes in 2 ADS listed\r\n' "$(ten_wide 3)"
    } >"$work/expected"
    expect_report "overlayfs, a merged directory" "$work/expected" "$work/actual"
else
    echo "overlayfs cannot be mounted here: its case is left out"
fi

[ -x "${LISTING_FS:-}" ] || skip "the FUSE test file system was not built (libfuse3-dev)"
[ -c /dev/fuse ] && { : <>/dev/fuse; } 2>/dev/null || skip "needs /dev/fuse"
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
