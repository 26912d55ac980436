#!/usr/bin/env bash
# The image reader against two readers that do not use it, on volumes drawn
# from seeds: for each seed, volume_views.py fills an mkntfs volume through
# ntfs-3g with an irregular tree (nested directories of uneven fan-out,
# streams of every size on files and directories, sparse streams (some
# longer than the volume) and compressed ones, files and directories with
# hundreds of streams, names of 255
# units, names outside ASCII, with characters Windows names lack and equal
# under case folding, hard links, streams whose runs fill several extension
# records), and the views of its streams must agree:
#   - build/dido on the image and build/dido on the ntfs-3g mount
#     (streams_interface=windows): whole reports byte for byte, with the
#     entries of both in one order (ntfs-3g's readdir does not give the
#     index's order), each entry's streams as listed;
#   - the image's stream lines and the mount's made without DIDO
#     (ntfs.streams.list, then stat of "file:stream"): the same lines;
#   - the image's stream lines and libfsntfs's reading of the image, in the
#     index's order (names by the volume's $UpCase), each entry's streams
#     as a set;
#   - the total line adds up the streams.
# Each seed gives the same volume on every run. DIDO_IMGDIFF_SEEDS names the
# seeds (default: 1 to 8); DIDO_IMGDIFF_SOAK=N runs seeds 1 to N instead and
# goes on past a failing seed, DIDO_IMGDIFF_KEEP=DIR keeps each failing
# seed's image and views there.
#
# Left out of the default run until DIDO mends them, so that this test does
# not pass over them in silence (DIDO_IMGDIFF_PENDING=1 adds them, after the
# others, so each seed's volume only grows; DIDO_IMGDIFF_GENERATORS names the
# generators to run instead):
#   backslashes  names holding a backslash: the image lists them as the
#                mount does, but where libfsntfs cannot read some entries of
#                a directory, this test's filter (outside-gaps) splits such a
#                name as a path and leaves its streams out of the image's side.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount getfattr

views="$(dirname "${BASH_SOURCE[0]}")/volume_views.py"
# libfsntfs's Python module comes with Debian's Python, which may not be the
# first python3 on the path.
fsntfs_python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pyfsntfs' 2>/dev/null; then
        fsntfs_python="$candidate"
        break
    fi
done
[ -n "$fsntfs_python" ] || skip "needs libfsntfs's Python module (Debian: python3-libfsntfs)"

generators=(tree sparse compressed many_streams long_names case_pairs hard_links
    windows_lacks directory_lists compressed_large appends huge_sparse directory_lists_full)
pending=(backslashes)
[ "${DIDO_IMGDIFF_PENDING:-}" = 1 ] && generators+=("${pending[@]}")
[ -n "${DIDO_IMGDIFF_GENERATORS:-}" ] && read -r -a generators <<<"$DIDO_IMGDIFF_GENERATORS"
if [ -n "${DIDO_IMGDIFF_SOAK:-}" ]; then
    seeds=($(seq 1 "$DIDO_IMGDIFF_SOAK"))
else
    # shellcheck disable=SC2206 # a list of words
    seeds=(${DIDO_IMGDIFF_SEEDS:-1 2 3 4 5 6 7 8})
fi

image="$work/vol.img"
mnt="$work/mnt"
I="$(drive_path "$image")"
M="$(drive_path "$mnt")"

# stream_lines REPORT: its stream and error lines, sorted.
stream_lines() { sed -n '/^----------  /,/^\r$/p' "$1" | sed '1d;$d' | sort; }

# total_line LINES: the total line of a report listing these stream lines.
total_line() {
    awk '{ bytes += $1; count++ } END { printf "%10.0f bytes in %d ADS listed\r\n", bytes, count }' "$1"
}

failed=()
# check_seed SEED: 0 when the three views agree.
check_seed() {
    local seed=$1 name
    rm -f "$image"
    new_ntfs_image "$image" 160M
    mount_volume "$image" "$mnt"
    python3 "$views" fill "$seed" "$mnt" "${generators[@]}" || fail "seed $seed: filling the volume failed"
    unmount_volume "$mnt"
    # Mounted again, so nothing is read from what ntfs-3g kept in memory.
    mount_volume "$image" "$mnt"
    report "$work/mounted" "$M\\" /S
    python3 "$views" mounted "$mnt" "$I" >"$work/attributes"
    unmount_volume "$mnt"
    report "$work/image" "$I\\" /S
    "$fsntfs_python" "$views" records "$image" "$I" "$work/gaps" >"$work/fsntfs"

    local agree=0
    # differ WHAT FIRST SECOND: FIRST and SECOND byte for byte.
    differ() {
        cmp -s "$2" "$3" && return 0
        echo "seed $seed: $1 (< $(basename "$2"), > $(basename "$3"))" >&2
        diff <(cat -A "$2") <(cat -A "$3") | head -40 >&2 || true
        agree=1
    }
    # The mount lists a directory's entries in ntfs-3g's readdir order, which
    # is not the index's order once the index has more than one block (the
    # root's entries come first); each entry's streams come in the order of
    # its records, as on the image. So the reports are compared with their
    # entries in one order, the streams of each as listed.
    sed "s/$(printf '%s' "$M" | sed 's/[\\/.&]/\\&/g')/$(printf '%s' "$I" | sed 's/[\\/.&]/\\&/g')/" \
        "$work/mounted" >"$work/mounted.as-image"
    python3 "$views" canonical entries "$work/mounted.as-image" >"$work/mounted.entries"
    python3 "$views" canonical entries "$work/image" >"$work/image.entries"
    differ "the image's report differs from the mount's" "$work/mounted.entries" "$work/image.entries"

    # The mount's listing made without DIDO, as a set of lines.
    stream_lines "$work/image" >"$work/image.lines"
    sort "$work/attributes" >"$work/attributes.lines"
    differ "the image's stream lines differ from the mount's attributes" "$work/attributes.lines" "$work/image.lines"

    # libfsntfs's, in the index's order; it gives a file's streams in another
    # order than its records, so those are compared as a set. It cannot read
    # some entries (an attribute list entry with a long name, for one): those
    # are compared with the mount's listing only.
    sed -n '/^----------  /,/^\r$/p' "$work/image" | sed '1d;$d' >"$work/image.listed"
    python3 "$views" outside-gaps "$work/image.listed" "$work/gaps" >"$work/image.readable"
    if [ -s "$work/gaps" ]; then
        echo "seed $seed: $(($(wc -l <"$work/image.listed") - $(wc -l <"$work/image.readable"))) of the image's" \
            "streams lie in entries libfsntfs cannot read; those are compared with the mount's listing only"
    fi
    [ -s "$work/image.readable" ] || [ ! -s "$work/image.listed" ] ||
        fail "seed $seed: libfsntfs read none of the image's entries"
    python3 "$views" canonical streams "$work/image.readable" >"$work/image.fsntfs"
    python3 "$views" canonical streams "$work/fsntfs" >"$work/fsntfs.lines"
    differ "the image's stream lines differ from libfsntfs's" "$work/fsntfs.lines" "$work/image.fsntfs"

    if [ "$(tail -n 1 "$work/image")" != "$(total_line "$work/attributes.lines" | tr -d '\n')" ]; then
        echo "seed $seed: the image's total line does not add up its streams: $(tail -n 1 "$work/image")" >&2
        agree=1
    fi
    if [ $agree -ne 0 ] && [ -n "${DIDO_IMGDIFF_KEEP:-}" ]; then
        mkdir -p "$DIDO_IMGDIFF_KEEP/seed-$seed"
        cp --sparse=always "$image" "$work/mounted" "$work/image" "$work/attributes" "$work/fsntfs" \
            "$work/gaps" "$DIDO_IMGDIFF_KEEP/seed-$seed/"
    fi
    [ $agree -eq 0 ] && echo "ok: seed $seed: $(wc -l <"$work/image.lines") streams, the views agree"
    return $agree
}

for seed in "${seeds[@]}"; do
    check_seed "$seed" || {
        failed+=("$seed")
        [ -n "${DIDO_IMGDIFF_SOAK:-}" ] || break
    }
done
[ ${#failed[@]} -eq 0 ] || fail "the views disagree on seeds ${failed[*]} (generators: ${generators[*]})"
