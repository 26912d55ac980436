#!/usr/bin/env bash
# Files and directories whose attributes outgrow their record, so that an
# attribute list names the records that hold them, each read from the image
# whole and without an error, its report byte for byte as the same volume
# mounted gives it:
#   d     a directory with 40 streams (the streams lie in several records);
#   f     a file whose list is non-resident, with a sparse stream of 5 GiB on
#         a 160 MiB volume: a hole longer than the volume is legal, though the
#         library refuses the file for it.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3 istat

image="$work/vol.img"
mnt="$work/mnt"
new_ntfs_image "$image" 160M
mount_volume "$image" "$mnt"
(
    cd "$mnt"
    mkdir d
    for i in $(seq 40); do printf 1 >"d:s$i"; done
    printf 1 >f
    for size in 255 4096 720; do head -c "$size" /dev/zero >"f:s$size"; done
    python3 - <<'PY'
for name, size in [('sparse1', 8391641), ('sparse2', 5368709121)]:
    with open('f:' + name, 'wb') as stream:
        stream.write(b'h')
        stream.truncate(size)
        stream.seek(size - 1)
        stream.write(b't')
PY
)
f_record="$(stat -c %i "$mnt/f")"
unmount_volume "$mnt"
# What the case is for: the library refuses f's record.
refusal="$(istat "$image" "$f_record" 2>&1 || true)"
[[ "$refusal" == *"Run length is larger than file system"* ]] ||
    fail "the library reads f's record: this volume does not show what the test is for"

I="$(drive_path "$image")"
M="$(drive_path "$mnt")"
{
    banner
    heading "$M\\" with
    # ntfs-3g keeps attributes of one type in the order of their names.
    for i in $(seq 40 | LC_ALL=C sort); do printf '%s  %s\r\n' "$(ten_wide 1)" "$M\\d\\:s$i"; done
    for stream in 255:s255 4096:s4096 720:s720 8391641:sparse1 5368709121:sparse2; do
        printf '%s  %s\r\n' "$(ten_wide "${stream%%:*}")" "$M\\f:${stream#*:}"
    done
    printf '\r\n%s bytes in 45 ADS listed\r\n' "$(ten_wide $((40 + 255 + 4096 + 720 + 8391641 + 5368709121)))"
} >"$work/expected"
mount_volume "$image" "$mnt"
report "$work/mounted" "$M\\" /S
unmount_volume "$mnt"
expect_report "the mount" "$work/expected" "$work/mounted"
report "$work/image" "$I\\" /S
same_report "the image lists the same" "$work/expected" "$M" "$I" "$work/image"
