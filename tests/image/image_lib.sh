# Shared by the image tests: NTFS volumes made with mkntfs, filled through an
# ntfs-3g mount (streams_interface=windows), then read by build/dido straight
# from the image. Sourced.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"

work="$(mktemp -d /tmp/dido-image-XXXXXX)"
on_exit "rm -rf '$work'"

# mount_volume IMAGE DIR: mounts with streams_interface=windows until the test ends.
mount_volume() {
    mkdir -p "$2"
    ntfs-3g -o streams_interface=windows "$1" "$2" 2>/dev/null || skip "ntfs-3g cannot mount here"
    unmount_at_exit "$2"
}

unmount_volume() { umount "$1"; }

# report OUT ARGS...: build/dido's report and exit code 0, within a minute.
report() {
    local out="$1"
    shift
    timeout 120 "$DIDO" "$@" >"$out" || fail "dido $* ended with $?"
}

# same_report NAME EXPECTED FROM TO ACTUAL: the expected report with every
# FROM replaced by TO equals the actual one byte for byte.
same_report() {
    python3 - "$2" "$3" "$4" "$work/expected.$$" <<'PY'
import sys
text = open(sys.argv[1], 'rb').read().replace(sys.argv[2].encode(), sys.argv[3].encode())
open(sys.argv[4], 'wb').write(text)
PY
    expect_report "$1" "$work/expected.$$" "$5"
}
