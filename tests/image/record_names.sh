#!/usr/bin/env bash
# Streams as their records hold them. Names the library cannot convert to
# UTF-8 (a control character, a lone surrogate) each listed with their own
# size beside the names it would turn them into (`ctl^`, `a^`): the control
# character's line as the same volume mounted by ntfs-3g gives it, the lone
# surrogate (written into the record here, which no mount can) as `?`. An
# empty stream whose name the library loses, alone beside the unnamed one. A
# stream whose runs go on in an extension record (first VCN above 0) listed
# once, with its whole size.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3

image="$work/vol.img"
mnt="$work/mnt"
new_ntfs_image "$image" 32M
mount_volume "$image" "$mnt"
(
    cd "$mnt"
    printf 1 >'n:ctl^'
    printf 12 >$'n:ctl\x01'
    printf 123 >'n:a^'
    printf 1234 >'n:aXb'
    printf l >lone
    : >lone:abcd
    # Two files grown in turns, a cluster at a time: the stream's runs do
    # not fit in its record.
    : >split
    for _ in $(seq 600); do
        head -c 4096 /dev/zero >>split:pieces
        head -c 4096 /dev/zero >>spacer
    done
)
unmount_volume "$mnt"
I="$(drive_path "$image")"
M="$(drive_path "$mnt")"

# The control character as the mount lists it, before the surrogate is
# written (the mount cannot list a name holding one).
mount_volume "$image" "$mnt"
report "$work/mounted" "$M\\"
unmount_volume "$mnt"
# The report prints U+0001 as U+01D1, as it does every control character.
grep -aF "$M\\n:ctl"$'\xc7\x91' "$work/mounted" >/dev/null || fail "the mount does not list ctl+U+0001"

python3 - "$image" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
name = 'aXb'.encode('utf-16-le')
at = data.find(name)
assert at >= 0 and data.find(name, at + 1) < 0, 'the name aXb is in the image once'
data[at + 2:at + 4] = (0xD800).to_bytes(2, 'little')
open(path, 'wb').write(data)
PY

report "$work/image" "$I\\" /S
{
    banner
    heading "$I\\" with
    printf '%s\r\n' "         0  $I\\lone:abcd" "         4  $I\\n:a?b" "         3  $I\\n:a^"
    grep -aF "$M\\n:ctl"$'\xc7\x91' "$work/mounted" | sed "s|$(printf '%s' "$M" | sed 's/[\\.]/\\&/g')|$(printf '%s' "$I" | sed 's/[\\&]/\\&/g')|"
    printf '%s\r\n' "         1  $I\\n:ctl^" "   2457600  $I\\split:pieces" "" \
        "   2457610 bytes in 6 ADS listed"
} >"$work/expected"
expect_report "names as stored, an empty stream beside the unnamed one, a stream in pieces" "$work/expected" "$work/image"
