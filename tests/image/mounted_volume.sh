#!/usr/bin/env bash
# build/dido on an NTFS image, compared byte for byte with build/dido on the
# same volume mounted by ntfs-3g (streams_interface=windows): streams of files
# and directories, the root's own, names of 253 and 254 characters, sizes
# over 64 KiB and over 4 GiB (sparse), a compressed stream, 3000 streams on
# one file (an attribute list), empty streams whose names the library loses
# (length a multiple of 4), a hard link and a short name (each name once), a
# deleted file, names outside ASCII and with characters Windows names lack,
# names that differ in case only, directories with security descriptors of
# their own whose lengths are not multiples of 16 (/A finds each in $Secure
# by the id in $STANDARD_INFORMATION, the entries 16-byte aligned).
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3 setfattr

# descriptor MASK: a self-relative security descriptor of 72 bytes (owner,
# group and one ACE granting MASK to SYSTEM), as setfattr takes it.
descriptor() {
    python3 - "$1" <<'PY'
import struct, sys
system = bytes([1, 1, 0, 0, 0, 0, 0, 5]) + struct.pack('<I', 18)
ace = struct.pack('<BBHI', 0, 0, 8 + len(system), int(sys.argv[1], 0)) + system
acl = struct.pack('<BBHHH', 2, 0, 8 + len(ace), 1, 0) + ace
header = struct.pack('<BBHIIII', 1, 0, 0x8004, 20 + len(acl), 20 + len(acl) + len(system), 0, 20)
print('0x' + (header + acl + system + system).hex())
PY
}

image="$work/vol.img"
mnt="$work/mnt"
new_ntfs_image "$image" 64M
mount_volume "$image" "$mnt"
(
    cd "$mnt"
    printf r >:top
    : >":$(printf 'R%.0s' {1..254})"
    printf hello >f
    printf abc >f:small
    : >f:zero
    : >f:abcd
    : >f:abc
    head -c 100000 /dev/zero | tr '\0' y >f:big
    printf 'long' >"f:$(printf 'n%.0s' {1..253})"
    truncate -s 5G sparse:huge
    truncate -s 1M sparse
    mkdir -p d/e packed
    printf 'dir data' >d:note
    head -c 70000 /dev/zero | tr '\0' z >d:bulk
    : >d:zero
    : >d/e:abcdefgh
    printf 1 >d/e/x
    printf 1 >d/LongFileName.txt
    printf 'tag' >d/LongFileName.txt:tag
    setfattr -n system.ntfs_dos_name -v 'LONGFI~1.TXT' d/LongFileName.txt
    ln d/LongFileName.txt d/hard.txt
    printf q >d/gone
    printf q >d/gone:lost
    rm d/gone
    setfattr -n system.ntfs_attrib_be -v 0x00000810 packed
    head -c 200000 /dev/zero >packed/c.txt
    head -c 200000 /dev/zero >packed/c.txt:z
    : >many
    for i in $(seq 3000); do printf "$i" >"many:s$i"; done
    printf u >$'\xC3\xBC-\xC3\x9F.txt'
    printf u >$'\xC3\xBC-\xC3\x9F.txt:\xC3\xBCn\xC3\xAF'
    printf s >'st*r?'
    printf s >'st*r?:x'
    for name in Zeta alpha Beta _x a.txt A.txt $'\xC3\xA4'; do printf 1 >"$name:s"; done
    for i in 1 2 3; do
        mkdir "own$i"
        printf x >"own$i:s"
        setfattr -n system.ntfs_acl -v "$(descriptor "0x1f01f$i")" "own$i"
    done
)
unmount_volume "$mnt"
mount_volume "$image" "$mnt"

M="$(drive_path "$mnt")"
I="$(drive_path "$image")"
for args in "/S /A" "/S /A /D /V" "/Xs1 /XZERO /A" "d /S"; do
    # shellcheck disable=SC2086 # the arguments are words
    set -- $args
    mount_target="$M\\" image_target="$I\\"
    [ "${1:-}" = d ] && { shift; mount_target="$M\\d"; image_target="$I\\d"; }
    report "$work/mounted" "$mount_target" "$@"
    report "$work/image" "$image_target" "$@"
    same_report "image and mount agree: $args" "$work/mounted" "$M" "$I" "$work/image"
done

# Streams of every kind are in the reports compared above.
report "$work/image" "$I\\" /S
grep -cF "  $I\\many:s" "$work/image" | grep -qx 3000 || fail "the 3000 streams of many are not all listed"
grep -qF "$I\\:$(printf 'R%.0s' {1..254})" "$work/image" || fail "the root's 254-character stream is missing"
grep -qF "$I\\f:$(printf 'n%.0s' {1..253})" "$work/image" || fail "the 253-character stream is missing"
grep -qF "5368709120  $I\\sparse:huge" "$work/image" || fail "the sparse 5 GiB stream is missing"
grep -qF "         0  $I\\f:abcd" "$work/image" || fail "the empty stream abcd is missing"
grep -qF "         0  $I\\d\\:zero" "$work/image" || fail "the directory's empty stream zero is missing"
echo "ok: the image lists every kind of stream"
