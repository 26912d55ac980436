# Shared by the end-to-end tests: they run the real build/dido on trees made
# here and compare what it prints. Sourced; DIDO names the program.
# Exit codes: 0 passed, 1 failed, 77 skipped (CTest's SKIP_RETURN_CODE).

set -euo pipefail
export LC_ALL=C

: "${DIDO:?DIDO must name the program under test}"
: "${E2E_SCRATCH:=/tmp}"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

# make_workdir: sets work to a fresh directory on a file system that keeps
# user extended attributes, removed when the test ends (after the cleanups
# registered later with on_exit).
cleanups=()
on_exit() { cleanups+=("$1"); }
run_cleanups() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[$i]}" || true; done
}
trap run_cleanups EXIT

make_workdir() {
    local base
    for base in /tmp /var/tmp "$E2E_SCRATCH"; do
        work="$(mktemp -d "$base/dido-e2e-XXXXXX" 2>/dev/null)" || continue
        if setfattr -n user.dido-probe -v 1 "$work" 2>/dev/null; then
            setfattr -x user.dido-probe "$work"
            on_exit "rm -rf '$work'"
            return
        fi
        rmdir "$work"
    done
    skip "no temporary directory with user extended attributes"
}

# need_tools COMMAND...: skips unless every command is installed.
need_tools() {
    local tool
    for tool in "$@"; do command -v "$tool" >/dev/null || skip "needs $tool"; done
}

# need_ntfs_mount [TOOL...]: skips unless NTFS images can be made and mounted
# here: root, /dev/fuse, mkntfs, ntfs-3g and the other tools named.
need_ntfs_mount() {
    [ "$(id -u)" -eq 0 ] || skip "mounting an NTFS image needs root"
    [ -c /dev/fuse ] && { : <>/dev/fuse; } 2>/dev/null || skip "needs /dev/fuse"
    need_tools mkntfs ntfs-3g "$@"
}

# new_ntfs_image IMAGE SIZE: an empty NTFS volume made by mkntfs in a new image file.
new_ntfs_image() {
    truncate -s "$2" "$1"
    mkntfs -F -Q -q "$1" >/dev/null 2>&1 || skip "mkntfs cannot make an image here"
}

# unmount_at_exit DIR: what is mounted on DIR is unmounted when the test ends.
unmount_at_exit() { on_exit "mountpoint -q '$1' && { umount '$1' || umount -l '$1'; }"; }

# make_ntfs_volume SIZE [TOOL...]: an empty NTFS volume of SIZE in the image
# file image of a fresh directory work, and an empty directory mnt to mount it
# on; at the test's end it is unmounted and work removed. mount_ntfs
# OPTIONS... mounts it with ntfs-3g. Skips as need_ntfs_mount does.
make_ntfs_volume() {
    local size="$1"
    shift
    need_ntfs_mount "$@"
    work="$(mktemp -d /tmp/dido-e2e-ntfs-XXXXXX)"
    on_exit "rm -rf '$work'"
    image="$work/volume.img"
    mnt="$work/mnt"
    mkdir "$mnt"
    new_ntfs_image "$image" "$size"
    unmount_at_exit "$mnt"
}
mount_ntfs() {  # OPTIONS...
    ntfs-3g "$@" "$image" "$mnt" 2>/dev/null || skip "ntfs-3g cannot mount here"
}

# as_nobody: sets as_user to the command words that run a program as the
# unprivileged user nobody when the test runs as root (which no permission
# stops), and to none otherwise; skips where root has no way to do that.
as_nobody() {
    as_user=()
    [ "$(id -u)" -eq 0 ] || return 0
    if command -v setpriv >/dev/null; then
        as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    elif command -v runuser >/dev/null; then
        as_user=(runuser -u nobody --)
    else
        skip "needs setpriv or runuser to run as nobody"
    fi
}

# The hex form of a text, for setfattr.
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# samba_stream PATH NAME DATA: a stream in Samba's store (data and one NUL).
samba_stream() { setfattr -h -n "user.DosStream.$2:\$DATA" -v "0x$(hex "$3")00" "$1"; }

# Z:\... of an absolute Linux path (names in plain ASCII).
drive_path() { printf 'Z:%s' "${1//\//\\}"; }

# Appends CR LF to every line of standard input.
crlf() { sed 's/$/\r/'; }

banner() {
    crlf <<'TEXT'

DIDO version 1.0
Copyright (c) 2026 the DIDO developers
This program lists files with alternate data streams (ADS)
Use DIDO on your own risk!
TEXT
}

# heading TARGET [with]: the lines from the empty line before "Scanning".
heading() {
    printf '\r\nScanning directory %s' "$1"
    [ "${2:-}" = with ] && printf ' with subdirectories'
    printf '\r\n\r\n      size  ADS in file\r\n----------  ---------------------------------\r\n'
}

# ten_wide NUMBER
ten_wide() { printf '%10s' "$1"; }

# expect_report NAME EXPECTED_FILE ACTUAL_FILE: byte for byte.
expect_report() {
    if ! cmp -s "$2" "$3"; then
        echo "--- expected ($1)" >&2
        cat -A "$2" >&2
        echo "--- got" >&2
        cat -A "$3" >&2
        diff <(cat -A "$2") <(cat -A "$3") >&2 || true
        fail "$1: the report differs"
    fi
    echo "ok: $1"
}

# The entries of a directory in the order readdir gives them, . and .. left out.
entries() { ls -f -a --quoting-style=literal "$1" | grep -vxE '\.|\.\.' || true; }

# The Samba stream names of a path (a link followed), in the order its
# attributes are listed.
samba_names() {
    attr -L -q -l "$1" 2>/dev/null | sed -n 's/^DosStream\.\(.*\):\$DATA$/\1/p'
}

# json_agrees NAME [CHECKER_OPTION...] -- PARAMETER...: runs dido with the
# parameters and again with /J, and checks that the JSON Lines report agrees
# with the text report line for line and meets the schema
# (tests/report_agreement.py); the two reports are left in $work/NAME.txt and
# $work/NAME.jsonl. The runs are made through the words of run_as, when set.
run_as=()
json_agrees() {
    local name="$1" options=()
    shift
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    "${run_as[@]}" "$DIDO" "$@" >"$work/$name.txt" || fail "$name: the text run failed"
    "${run_as[@]}" "$DIDO" "$@" /J >"$work/$name.jsonl" || fail "$name: the JSON run failed"
    python3 "$(dirname "${BASH_SOURCE[0]}")/../report_agreement.py" "${options[@]}" "$work/$name.txt" "$work/$name.jsonl" >&2 ||
        fail "$name: the JSON report does not agree with the text"
    echo "ok: $name: the JSON report agrees with the text"
}

# json_holds NAME TEXT: the JSON report of json_agrees NAME holds TEXT as it stands.
json_holds() {
    grep -qF -- "$2" "$work/$1.jsonl" || { cat "$work/$1.jsonl" >&2; fail "$1: the JSON report does not hold $2"; }
}
