#!/usr/bin/env bash
# Damaged volumes kept as fixtures (tests/image/fixtures/, each a copy of one
# of the seeds there with one field changed), each read whole and compared
# byte for byte with its expected report (tests/image/expected/, @IMAGE@
# standing for the image's path): a record whose attributes run into each
# other, an attribute list entry of a changed type, records that made the
# library read outside its buffers, and a boot sector whose cluster count
# the bitmap cannot hold. Every stream of the seed is listed, or its file has
# its error line and the summary its mark; the run ends in order.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_tools xz
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# name | the target below the image | options
rows=(
    "seed-full512|\\|/S"
    "loss-attr-length-si|\\|/S"
    "loss-attrlist-type|\\|/S"
    "seed-small1k|\\|/S"
    "tsk-make-data-run-segv|\\|/S"
    "tsk-attrseq-name-overread|\\|/S"
    "seed-mbr5|\\5\\|/S /A"
    "hang-space-total-sectors|\\5\\|/S /A"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name target options <<<"$row"
    xz -dc "$here/fixtures/$name.img.xz" >"$work/$name.img" || fail "cannot unpack $name"
    I="$(drive_path "$work/$name.img")"
    # shellcheck disable=SC2086
    report "$work/$name.out" "$I$target" $options
    same_report "$name" "$here/expected/$name.txt" "@IMAGE@" "$I" "$work/$name.out"
    rm -f "$work/$name.img"
done
