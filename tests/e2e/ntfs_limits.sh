#!/usr/bin/env bash
# build/dido /S on an NTFS volume whose streams pass the limits of the kernel
# and of FUSE, mounted with ntfs-3g in both stream interfaces: every stream is
# listed with its exact size, or its file or directory gets an error line and
# the summary its mark. Lists of names over 64 KiB (Error 122), names over
# FUSE's 1024 bytes for "file:stream" and over the kernel's 255 for an
# attribute (Error 206), a value over 64 KiB through the xattr interface
# (Error 122), a link to a directory with a stream of its own, a dangling link.
# NTFS gives names in its collation order, so the report is fixed. Needs root
# and /dev/fuse.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_ntfs_volume 32M ntfscp

cjk() {  # COUNT [CHARACTER]: that many CJK characters, three UTF-8 bytes each
    local i text=""
    for ((i = 0; i < $1; i++)); do text+="${2:-一}"; done
    printf '%s' "$text"
}
long_file="$(cjk 255 丁)"   # 765 bytes
long_stream="$(cjk 100 丂)" # 300 bytes: "file:stream" is 1066
cjk84="$(cjk 84)"           # 252 bytes, 257 as "user.NAME"

mount_ntfs -o streams_interface=windows
(
    cd "$mnt"
    mkdir limits
    cd limits
    # 300 names of 249 bytes: a list of 75000 bytes.
    printf m >many
    mkdir manydir
    for i in $(seq -w 0 299); do
        printf z >"many:$i$(cjk 82)"
        printf z >"manydir:$i$(cjk 82)"
    done
    printf c >cjk
    printf 84 >"cjk:$cjk84"
    printf e >exact
    head -c 65536 /dev/zero | tr '\0' x >exact:64k
    printf b >big
    head -c 100000 /dev/zero | tr '\0' y >big:large
    printf l >"$long_file"
    ln -s manydir to-many
    printf own >to-many:own
    ln -s nowhere dangling
)
umount "$mnt"
# ntfs-3g cannot make a stream under so long a name; ntfscp writes it to the
# unmounted volume.
printf ll >"$work/data"
ntfscp -f -q -N "$long_stream" "$image" "$work/data" "/limits/$long_file" || fail "ntfscp could not write a stream"

T="$(drive_path "$mnt")"
L="$T\\limits"
warning="The following summary might be incorrect because there was at least one error!"

# expected INTERFACE: the whole report.
expected() {
    banner
    heading "$T\\" with
    if [ "$1" = windows ]; then
        crlf <<TEXT
    100000  $L\\big:large
         2  $L\\cjk:$cjk84
Error 2 opening $L\\dangling
     65536  $L\\exact:64k
Error 122 opening $L\\many
Error 122 opening $L\\manydir\\
         3  $L\\to-many\\:own
Error 206 opening $L\\$long_file

$warning

    165541 bytes in 4 ADS listed
TEXT
    else
        crlf <<TEXT
Error 122 opening $L\\big
Error 206 opening $L\\cjk
Error 2 opening $L\\dangling
     65536  $L\\exact:64k
Error 122 opening $L\\many
Error 122 opening $L\\manydir\\
Error 206 opening $L\\$long_file

$warning

     65536 bytes in 1 ADS listed
TEXT
    fi
}

mount_ntfs -o streams_interface=windows
timeout 120 "$DIDO" "$T" /S >"$work/out"
expected windows >"$work/expected"
expect_report "streams_interface=windows" "$work/expected" "$work/out"

umount "$mnt"
mount_ntfs
timeout 120 "$DIDO" "$T" /S >"$work/out"
expected xattr >"$work/expected"
expect_report "streams_interface=xattr (ntfs-3g's default)" "$work/expected" "$work/out"
