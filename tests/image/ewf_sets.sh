#!/usr/bin/env bash
# E01 sets and images in formats that are not read. A set of over 150 segments
# (E01 to E99, then EAA on) reads like the raw image it was made from, named
# by its first, a middle or its last segment, and so does the same set in
# lower case. With a middle segment missing, naming any segment gives "Could
# not find directory" (the library would read zeros in its place). A qcow2
# and a VDI image of the same volume give the line that says their format is
# not read.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount ewfacquire qemu-img

new_ntfs_image "$work/vol.img" 8M
mount_volume "$work/vol.img" "$work/mnt"
(
    cd "$work/mnt"
    mkdir sub
    printf abc >sub/f:tag
    printf de >sub:own
)
unmount_volume "$work/mnt"
# Behind the volume, data that does not compress, so that 1 MiB segments are many.
cp "$work/vol.img" "$work/disk.img"
head -c 150M /dev/urandom >>"$work/disk.img"
mkdir "$work/upper" "$work/lower"
ewfacquire -q -u -t "$work/upper/set" -S 1MiB -c none "$work/disk.img" >/dev/null 2>&1 || fail "ewfacquire failed"
[ -f "$work/upper/set.EAA" ] && [ ! -f "$work/upper/set.E9A" ] || fail "ewfacquire made no segments past E99"
for segment in "$work"/upper/set.*; do
    name="$(basename "$segment")"
    ln "$segment" "$work/lower/${name,,}"
done
last="$(basename "$(ls "$work"/upper/set.* | sort | tail -n 1)")"
last="${last##*.}"

plain="$(drive_path "$work/disk.img")\\"
report "$work/plain" "$plain" /S
for target in upper/set.E01 upper/set.E50 upper/set.EAB "upper/set.$last" lower/set.e01 lower/set.eab "lower/set.${last,,}"; do
    T="$(drive_path "$work/$target")\\"
    report "$work/out" "$T" /S
    same_report "E01 set named by $target" "$work/plain" "$plain" "$T" "$work/out"
done

# A middle segment missing, in either case: every segment's name is refused.
rm "$work/upper/set.E99" "$work/lower/set.eaa"
for target in upper/set.E01 upper/set.E98 upper/set.EAA upper/set.EAB "upper/set.$last" \
    lower/set.e01 lower/set.e99 lower/set.eab "lower/set.${last,,}"; do
    T="$(drive_path "$work/$target")\\"
    report "$work/out" "$T" /S
    { banner; printf 'Could not find directory %s\r\n' "$T"; } >"$work/expected"
    expect_report "a segment missing, named by $target" "$work/expected" "$work/out"
done

for format in qcow2 vdi; do
    qemu-img convert -O "$format" "$work/vol.img" "$work/vol.$format" || fail "qemu-img made no $format image"
    T="$(drive_path "$work/vol.$format")\\"
    report "$work/out" "$T" /S
    { banner; printf 'Could not read %s: the format of its disk image is not one DIDO reads\r\n' "$T"; } >"$work/expected"
    expect_report "a $format image" "$work/expected" "$work/out"
done
