#!/usr/bin/env bash
# The JSON Lines report (/J) of one NTFS volume read three ways: mounted by
# ntfs-3g with streams_interface=windows, with the default xattr interface,
# and straight from its image. Each JSON report agrees line for line with the
# text report of the same run and meets the schema; on the mounts every
# native path names what is there; names outside ASCII and outside the BMP,
# and a stream name holding a lone surrogate (written into the image's
# record), are exact in the JSON.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3 setfattr
python3 -c 'import jsonschema' 2>/dev/null || skip "needs python3-jsonschema"

image="$work/vol.img"
mnt="$work/mnt"
new_ntfs_image "$image" 16M
mount_volume "$image" "$mnt"
(
    cd "$mnt"
    printf r >:top
    printf hello >f
    printf abc >f:small
    : >f:zero
    head -c 70000 /dev/zero | tr '\0' y >f:big
    mkdir -p d/e
    printf 'dir data' >d:note
    printf 1 >d/e/x
    printf 22 >d/e/x:$'\xE4\xB8\xAD\xE6\x96\x87'
    printf 55555 >d/e/x:surrogateQ
    printf 333 >"d/"$'\xC5\x81\xC3\xB3d\xC5\xBA'
    printf 4444 >"d/"$'\xC5\x81\xC3\xB3d\xC5\xBA'":"$'\xF0\x9F\x98\x80'
)
tree="$mnt"
json_agrees windows-interface --native -- "$mnt" /S /A /V
json_holds windows-interface '"stream":"'$'\xF0\x9F\x98\x80''","size":4}'
json_holds windows-interface '"path":"Z:'"${mnt//\//\\\\}"'\\d\\'$'\xC5\x81\xC3\xB3d\xC5\xBA''","nativePath":"'"$mnt"'/d/'$'\xC5\x81\xC3\xB3d\xC5\xBA''"'
umount "$mnt"

ntfs-3g "$image" "$mnt" 2>/dev/null || skip "ntfs-3g cannot mount here"
json_agrees xattr-interface --native -- "$mnt" /S /V
json_holds xattr-interface '"stream":"'$'\xE4\xB8\xAD\xE6\x96\x87''","size":2}'
umount "$mnt"

# The Q of one stream's name becomes the lone surrogate U+DC80, in the
# record itself (the name is stored nowhere else).
python3 - "$image" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
old = 'surrogateQ'.encode('utf-16-le')
at = data.find(old)
assert at >= 0 and data.find(old, at + 1) < 0, 'the name is not in the image once'
data[at + 18:at + 20] = b'\x80\xdc'
open(sys.argv[1], 'wb').write(data)
PY
json_agrees image -- "$image/" /S /A
json_holds image '"stream":"'$'\xF0\x9F\x98\x80''","size":4}'
json_holds image '"stream":"surrogate\udc80","size":5}'
