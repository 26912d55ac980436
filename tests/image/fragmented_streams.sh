#!/usr/bin/env bash
# Streams whose data lies in several records: a file's and a directory's
# stream written one cluster in two (sparse between), so that its run list
# outgrows one record and is kept in pieces. ntfs-3g names such a stream
# once per piece in ntfs.streams.list (and in the xattr interface's list);
# build/dido lists it once, through a streams_interface=windows mount as
# from the image, each report whole and byte for byte.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3 getfattr

image="$work/vol.img"
mnt="$work/mnt"
new_ntfs_image "$image" 64M
mount_volume "$image" "$mnt"
head -c 4096 /dev/zero | tr '\0' c >"$work/cluster"
: >"$mnt/host"
mkdir "$mnt/d"
for target in "$mnt/host:frag" "$mnt/d:frag"; do
    for ((i = 0; i < 1200; i++)); do
        dd if="$work/cluster" of="$target" bs=4096 seek=$((2 * i)) count=1 conv=notrunc status=none
    done
done
printf s >"$mnt/host:small"
# The pieces show in the lists once the volume is mounted again.
unmount_volume "$mnt"
mount_volume "$image" "$mnt"
pieces="$(getfattr --absolute-names -n ntfs.streams.list --only-values "$mnt/host" | tr '\0' '\n' | grep -cx frag)"
[ "$pieces" -gt 1 ] || fail "ntfs-3g lists the split stream $pieces times: this volume does not show what the test is for"
echo "ntfs-3g lists host:frag $pieces times"

M="$(drive_path "$mnt")"
I="$(drive_path "$image")"
size=$(((2 * 1199 + 1) * 4096))  # the last cluster written is the 2399th
{
    banner
    heading "$M\\" with
    printf '%s  %s\r\n' "$(ten_wide $size)" "$M\\d\\:frag" "$(ten_wide $size)" "$M\\host:frag" "$(ten_wide 1)" "$M\\host:small"
    printf '\r\n%s bytes in 3 ADS listed\r\n' "$(ten_wide $((2 * size + 1)))"
} >"$work/expected"
report "$work/mounted" "$M\\" /S
expect_report "each stream once through the mount" "$work/expected" "$work/mounted"
report "$work/image" "$I\\" /S
same_report "the image lists the same" "$work/expected" "$M" "$I" "$work/image"
