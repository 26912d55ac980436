#!/usr/bin/env bash
# Images that hold more than one volume or hold it in another form: an MBR
# disk (a primary partition 1 and a logical 5) and a GPT disk (partitions 1
# and 2), each partition named by its number after the image; an E01 image in
# segments, and the same set with a segment missing; an image holding ext4.
# Every report equals, byte for byte, the report on the plain volume image
# the partition or E01 was made from.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3 sfdisk sgdisk ewfacquire mkfs.ext4

# fill_volume IMAGE TAG: a small volume whose streams tell the volumes apart.
fill_volume() {
    new_ntfs_image "$1" 8M
    mount_volume "$1" "$work/mnt"
    (
        cd "$work/mnt"
        printf "$2" >":root-$2"
        mkdir sub
        printf 12345 >"sub/file-$2"
        printf abc >"sub/file-$2:tag"
        printf de >"sub:dir-$2"
    )
    unmount_volume "$work/mnt"
}
fill_volume "$work/first.img" one
fill_volume "$work/second.img" two

# place DISK IMAGE SECTOR: the volume image written into the disk at a sector.
place() { dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc status=none; }

# same_volume NAME DISK_TARGET VOLUME_IMAGE: the reports on both agree.
same_volume() {
    local target="$2" plain
    plain="$(drive_path "$3")\\"
    report "$work/inside" "$target" /S /A
    report "$work/plain" "$plain" /S /A
    same_report "$1" "$work/plain" "$plain" "$target" "$work/inside"
}

mbr="$work/mbr.img"
truncate -s 40M "$mbr"
sfdisk -q "$mbr" <<'TABLE'
label: dos
start=2048, size=16384, type=7
start=20480, size=40960, type=5
start=22528, size=16384, type=7
TABLE
place "$mbr" "$work/first.img" 2048
place "$mbr" "$work/second.img" 22528
D="$(drive_path "$mbr")"
same_volume "MBR partition 1" "$D\\1\\" "$work/first.img"
same_volume "MBR logical partition 5" "$D\\5\\" "$work/second.img"

gpt="$work/gpt.img"
truncate -s 40M "$gpt"
sgdisk -o -n 1:2048:+8M -t 1:0700 -n 2:20480:+8M -t 2:0700 "$gpt" >/dev/null 2>&1 || fail "sgdisk failed"
place "$gpt" "$work/first.img" 2048
place "$gpt" "$work/second.img" 20480
G="$(drive_path "$gpt")"
same_volume "GPT partition 1" "$G\\1\\" "$work/first.img"
same_volume "GPT partition 2" "$G\\2\\" "$work/second.img"

ewfacquire -q -u -t "$work/evidence" -S 1MiB -c none "$work/first.img" >/dev/null 2>&1 || fail "ewfacquire failed"
[ -f "$work/evidence.E03" ] || fail "ewfacquire made no segments"
E="$(drive_path "$work/evidence.E01")"
same_volume "E01 image in segments" "$E\\" "$work/first.img"

# Not found: a partition the table lacks, the disk itself, an E01 with a
# segment missing (the library would read zeros in its place).
mkdir "$work/broken"
cp "$work"/evidence.E* "$work/broken/"
rm "$work/broken/evidence.E02"
for target in "$D\\3\\" "$D\\2\\" "$G\\" "$(drive_path "$work/broken/evidence.E01")\\"; do
    report "$work/out" "$target" /S
    { banner; printf 'Could not find directory %s\r\n' "$target"; } >"$work/expected"
    expect_report "not found: $target" "$work/expected" "$work/out"
done

# Another file system: the run driver's message, nothing scanned.
mkfs.ext4 -q -F "$work/ext.img" 4M >/dev/null 2>&1 || fail "mkfs.ext4 failed"
report "$work/out" "$(drive_path "$work/ext.img")\\" /S
{ banner; printf 'Nothing to scan: EXT4 does not know alternate data streams!\r\n'; } >"$work/expected"
expect_report "ext4 in an image" "$work/expected" "$work/out"
