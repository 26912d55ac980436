#!/usr/bin/env bash
# An image that cannot be read whole: a volume kept as a file on another NTFS
# volume, read through the ntfs-3g mount of that volume, whose own image ends
# inside the file's data, so that reading there fails with an input/output
# error; and the same file cut short, so that the volume's last part is not
# there at all. A directory whose stream data cannot be read gives Error 1117,
# one whose data lies past the end of the image Error 1392, each after its
# stream's line and with the summary's mark; the walk goes on.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3
place() { python3 "$(dirname "${BASH_SOURCE[0]}")/ntfs_patch.py" "$1" "$2" place "${@:3}" || fail "ntfs_patch.py $* place"; }

# The volume: the data of far's stream behind a pad, zz's behind far's.
inner="$work/inner.img"
new_ntfs_image "$inner" 12M
mount_volume "$inner" "$work/mnt"
(
    cd "$work/mnt"
    mkdir far near zz
    printf n >near:n
    head -c 5000000 /dev/zero >pad
    head -c 1000000 /dev/urandom >far:f
    head -c 1000000 /dev/urandom >zz:z
)
unmount_volume "$work/mnt"
read -r far _ < <(place "$inner" far f)
read -r zz _ < <(place "$inner" zz z)
[ "$far" -gt 4000000 ] && [ "$zz" -gt "$far" ] || fail "the streams' data lies at $far and $zz, not behind the pad in order"

# The file on the other volume, in one piece, ending where zz's data begins;
# that volume's image ends where far's data begins.
outer="$work/outer.img"
new_ntfs_image "$outer" 64M
mount_volume "$outer" "$work/outer"
cp --sparse=never "$inner" "$work/outer/inner.img"
truncate -s "$zz" "$work/outer/inner.img"
unmount_volume "$work/outer"
read -r start runs < <(place "$outer" inner.img)
[ "$runs" -eq 1 ] || fail "inner.img lies in $runs pieces"
truncate -s $((start + far)) "$outer"
ntfs-3g -o ro "$outer" "$work/outer" 2>/dev/null || skip "ntfs-3g cannot mount here"
unmount_at_exit "$work/outer"

V="$(drive_path "$work/outer/inner.img")"
report "$work/out" "$V" /S /V
{
    banner
    heading "$V\\" with
    crlf <<TEXT
   1000000  $V\\far\\:f
Error 1117 opening $V\\far\\: An input/output error occurred on the device
         1  $V\\near\\:n
   1000000  $V\\zz\\:z
Error 1392 opening $V\\zz\\: The file or directory is corrupted and unreadable

The following summary might be incorrect because there was at least one error!

   2000001 bytes in 3 ADS listed
TEXT
} >"$work/expected"
expect_report "unreadable parts of an image give their error lines" "$work/expected" "$work/out"
