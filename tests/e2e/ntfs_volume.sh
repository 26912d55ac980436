#!/usr/bin/env bash
# build/dido /S /A on a real NTFS volume: an mkntfs image mounted with
# ntfs-3g, once with streams_interface=windows (exact) and once with its
# default interface (which knows no size above 64 KiB). Files and directories
# with streams, one stream over 64 KiB on a file and on a directory, the
# volume root's own stream, names outside ASCII. NTFS gives names in its
# collation order, so the whole report is fixed. Needs root and /dev/fuse.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_ntfs_volume 16M

mount_ntfs -o streams_interface=windows
(
    cd "$mnt"
    printf r >:top
    printf hello >f
    printf abc >f:small
    head -c 100000 /dev/zero | tr '\0' y >f:big
    mkdir -p d/e
    printf 'dir data' >d:note
    head -c 70000 /dev/zero | tr '\0' z >d:bulk
    printf 1 >d/e:x
    printf gg >d/g.txt
    : >'d/name with spaces.txt'
    printf '[ZoneTransfer]\r\nZoneId=3\r\n' >'d/name with spaces.txt:Zone.Identifier'
    printf u >$'\xC3\xBC-\xC3\x9F.txt'
    printf u >$'\xC3\xBC-\xC3\x9F.txt:\xC3\xBCn\xC3\xAF'
)
T="$(drive_path "$mnt")"

acl() { getfattr -n system.ntfs_acl --only-values "$1" 2>/dev/null | wc -c; }
# A stream in backup form: 20-byte header, UTF-16 name, data.
stream_bytes() {  # UNITS_OF_NAME DATA_BYTES
    echo $((20 + 2 * $1 + $2))
}

# expected INTERFACE: the report. Through the xattr interface FUSE knows no
# size above 64 KiB: f and d, which hold such streams, get their error lines
# (and add nothing to the bytes used), and the summary its mark.
expected() {
    local all=0 available total free unit
    all=$((all + 20 + $(acl "$mnt") + $(stream_bytes 10 1)))                                    # root, :top
    all=$((all + 20 + $(acl "$mnt/d/e") + $(stream_bytes 8 1)))                                  # d/e
    all=$((all + $(stream_bytes 7 2)))                                                            # d/g.txt
    all=$((all + $(stream_bytes 7 0) + $(stream_bytes 22 26)))                                    # d/name with spaces.txt
    all=$((all + $(stream_bytes 7 1) + $(stream_bytes 10 1)))                                     # ü-ß.txt
    if [ "$1" = windows ]; then
        all=$((all + 20 + $(acl "$mnt/d") + $(stream_bytes 11 70000) + $(stream_bytes 11 8)))     # d
        all=$((all + $(stream_bytes 7 5) + $(stream_bytes 10 100000) + $(stream_bytes 12 3)))     # f
    fi
    read -r available total free unit < <(stat -f -c '%a %b %f %S' "$mnt")
    [ "$available" -eq "$free" ] || fail "ntfs-3g reports a reserve; expected none"
    banner
    heading "$T\\" with
    if [ "$1" = windows ]; then
        crlf <<TEXT
         1  $T\\:top
     70000  $T\\d\\:bulk
         8  $T\\d\\:note
         1  $T\\d\\e\\:x
        26  $T\\d\\name with spaces.txt:Zone.Identifier
    100000  $T\\f:big
         3  $T\\f:small
         1  $T\\$(printf '\xC3\xBC-\xC3\x9F.txt:\xC3\xBCn\xC3\xAF')

    170040 bytes in 8 ADS listed
TEXT
    else
        crlf <<TEXT
         1  $T\\:top
Error 122 opening $T\\d\\
         1  $T\\d\\e\\:x
        26  $T\\d\\name with spaces.txt:Zone.Identifier
Error 122 opening $T\\f
         1  $T\\$(printf '\xC3\xBC-\xC3\x9F.txt:\xC3\xBCn\xC3\xAF')

The following summary might be incorrect because there was at least one error!

        29 bytes in 4 ADS listed
TEXT
    fi
    crlf <<TEXT
$(ten_wide $all) bytes (uncompressed) used by $T\\ and subdirectories

$(ten_wide $((total * unit))) total bytes on this disk
$(ten_wide $((available * unit))) free bytes on this disk

TEXT
}

timeout 120 "$DIDO" "$T" /S /A >"$work/out"
expected windows >"$work/expected"
expect_report "streams_interface=windows" "$work/expected" "$work/out"

umount "$mnt"
mount_ntfs
timeout 120 "$DIDO" "$T" /S /A >"$work/out"
expected xattr >"$work/expected"
expect_report "streams_interface=xattr (ntfs-3g's default)" "$work/expected" "$work/out"
