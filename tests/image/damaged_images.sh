#!/usr/bin/env bash
# Records changed and damaged in place (tests/image/ntfs_patch.py): an
# encrypted-flagged file is listed like any other; a directory that is a
# reparse point has its own streams listed and is not entered; a record whose
# attribute offset is broken, one whose update sequence does not check out
# and a file whose extension record is gone or holds none of its streams each
# give their error line and the summary's mark, and the walk goes on. A truncated image and images with
# random bytes of their MFT overwritten end every run in order.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3
patch_record() { python3 "$(dirname "${BASH_SOURCE[0]}")/ntfs_patch.py" "$@" || fail "ntfs_patch.py $*"; }

image="$work/vol.img"
new_ntfs_image "$image" 16M
mount_volume "$image" "$work/mnt"
(
    cd "$work/mnt"
    mkdir -p t/junction
    printf a >t/after.txt:s
    printf bb >t/broken.txt:s
    printf fff >t/fixup.txt:s
    printf jjjj >t/junction:j
    printf i >t/junction/inner.txt:s
    printf sssss >t/secret.txt:s
    : >many
    for i in $(seq 100); do printf m >"many:m$i"; done
)
unmount_volume "$work/mnt"
# A reparse point, as its $STANDARD_INFORMATION says.
patch_record "$image" junction flags 0x400

I="$(drive_path "$image")"
# listing T WARNING LINES...: the expected report of $I\t\ /S.
listing() {
    local target="$1" warning="$2" bytes=0 count=0 line
    shift 2
    banner
    heading "$target\\t\\" with
    for line in "$@"; do
        printf '%s\r\n' "$line"
        if [[ "$line" =~ ^\ *([0-9]+)\ \  ]]; then
            bytes=$((bytes + BASH_REMATCH[1]))
            count=$((count + 1))
        fi
    done
    [ "$warning" = warning ] && printf '\r\nThe following summary might be incorrect because there was at least one error!\r\n'
    printf '\r\n%s bytes in %s ADS listed\r\n' "$(ten_wide $bytes)" "$count"
}

intact=("         1  $I\\t\\after.txt:s" "         2  $I\\t\\broken.txt:s" "         3  $I\\t\\fixup.txt:s"
    "         4  $I\\t\\junction\\:j" "         5  $I\\t\\secret.txt:s")
report "$work/out" "$I\\t" /S
listing "$I" none "${intact[@]}" >"$work/expected"
expect_report "a reparse point is listed, not entered" "$work/expected" "$work/out"
report "$work/out" "$I" /S
[ "$(grep -cF "  $I\\many:m" "$work/out")" -eq 100 ] || fail "the 100 streams of many (an attribute list) are not all listed"

# variant NAME: a fresh copy of the image, as $copy with its path $C.
variant() {
    copy="$work/$1.img"
    cp --sparse=always "$image" "$copy"
    C="$(drive_path "$copy")"
}

variant encrypted
patch_record "$copy" secret.txt flags 0x4000
report "$work/out" "$C\\t" /S
listing "$C" none "${intact[@]//"$I"/"$C"}" >"$work/expected"
expect_report "an encrypted file lists its streams" "$work/expected" "$work/out"

variant damaged
patch_record "$copy" broken.txt attribute-offset 0x3f0
patch_record "$copy" fixup.txt fixup
report "$work/out" "$C\\t" /S /V
listing "$C" warning "         1  $C\\t\\after.txt:s" \
    "Error 1392 opening $C\\t\\broken.txt: The file or directory is corrupted and unreadable" \
    "Error 1392 opening $C\\t\\fixup.txt: The file or directory is corrupted and unreadable" \
    "         4  $C\\t\\junction\\:j" "         5  $C\\t\\secret.txt:s" >"$work/expected"
expect_report "damaged records give their error lines" "$work/expected" "$work/out"

# An extension record that is lost, and one that holds none of the streams
# the attribute list places there.
for damage in extension extension-without-data; do
    variant "$damage"
    patch_record "$copy" many "$damage"
    report "$work/out" "$C" /S
    grep -qxF $'Error 1392 opening '"$C"$'\\many\r' "$work/out" || fail "$damage: no error line"
    grep -qF "$C\\many:" "$work/out" && fail "$damage: the file lists part of its streams"
    echo "ok: $damage gives its error line"
done

# Hostile images: every run ends in order, within its time.
variant truncated
truncate -s 6M "$copy"
report "$work/out" "$C\\" /S /A
echo "ok: a truncated image"
for seed in $(seq 1 40); do
    variant "random$seed"
    python3 - "$copy" "$seed" <<'PY'
import random, struct, sys
path, seed = sys.argv[1], int(sys.argv[2])
with open(path, 'r+b') as image:
    boot = image.read(512)
    cluster = struct.unpack_from('<H', boot, 0x0B)[0] * boot[0x0D]
    mft = struct.unpack_from('<Q', boot, 0x30)[0] * cluster
    rng = random.Random(seed)
    for _ in range(rng.randrange(1, 200)):
        image.seek(mft + rng.randrange(0, 160 * 1024))
        image.write(bytes([rng.randrange(256)]))
PY
    report "$work/out" "$C\\" /S /A
    rm -f "$copy"
done
echo "ok: 40 images with random damage to their MFT"

# One field of a record changed, a case of each way an attribute sequence or
# an attribute list can lose streams: the file gives its error line and the
# mark, every other stream is listed as from the intact image.
report "$work/intact" "$I" /S
# expect_lost NAME VICTIM: the report of $C /S is the intact one with the
# victim's streams replaced by its error line, and the mark.
expect_lost() {
    python3 - "$work/intact" "$I" "$C" "$2" "$work/expected" <<'PY'
import re, sys
intact, old, new, victim, out = sys.argv[1:]
lines = open(intact, 'rb').read().decode('utf-8').replace(old, new).split('\r\n')
path = new + '\\' + victim
kept, placed, total, count = [], False, 0, 0
for line in lines:
    match = re.match(r' *(\d+)  (.*)$', line)
    if match and match.group(2).startswith(path + ':'):
        if not placed:
            kept.append('Error 1392 opening ' + path)
            placed = True
        continue
    if match:
        total, count = total + int(match.group(1)), count + 1
    kept.append(line)
assert placed, 'the victim has no streams in the intact report'
summary = next(i for i, line in enumerate(kept) if line.endswith(' ADS listed'))
kept[summary] = '%10d bytes in %d ADS listed' % (total, count)
kept[summary:summary] = ['The following summary might be incorrect because there was at least one error!', '']
open(out, 'wb').write('\r\n'.join(kept).encode('utf-8'))
PY
    report "$work/out" "$C" /S
    expect_report "$1" "$work/expected" "$work/out"
}
cases=(
    "si-length|t\\after.txt|after.txt attribute-length 0x10 0x58"
    "file-name-length-past|t\\after.txt|after.txt attribute-length 0x30 0x400"
    "data-length-0|t\\after.txt|after.txt attribute-length 0x80 0"
    "data-length-41|t\\after.txt|after.txt attribute-length 0x80 41"
    "data-length-64k|t\\after.txt|after.txt attribute-length 0x80 0x10000"
    "si-name-past|t\\after.txt|after.txt name-offset 0x10 0x3f8"
    "data-name-past|t\\after.txt|after.txt name-offset 0x80 0x3f8"
    "list-type|many|many list-entry type 0x98 3"
    "list-vcn|many|many list-entry vcn 1 5"
    "list-jump|many|many list-entry length jump 7"
    "list-short|many|many list-entry length 16 7"
    "list-record|many|many list-entry record base 60"
    "list-sizes-1g|many|many list-sizes 0x40000000"
    "list-runs-past|many|many runs-offset 0x20 0xff"
    "mft-cut|many|many mft-cut"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name victim patch <<<"$row"
    variant "$name"
    # shellcheck disable=SC2086
    patch_record "$copy" $patch
    expect_lost "$name: $patch" "$victim"
    rm -f "$copy"
done

# The same damage to one file's attribute list, and an intact directory named:
# it is read like any other.
variant list-sizes-named
patch_record "$copy" many list-sizes 0x40000000
report "$work/out" "$C\\t" /S
listing "$C" none "${intact[@]//"$I"/"$C"}" >"$work/expected"
expect_report "an intact directory beside a file whose attribute list is damaged" "$work/expected" "$work/out"
