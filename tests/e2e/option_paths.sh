#!/usr/bin/env bash
# Linux paths that begin with a flag option's letters: a path holding a
# second "/" (/var/tmp/..., /dev/shm/...) is that directory, and so is one
# that names an existing directory (/sdido-..., as root); an option spelled
# as the usage text spells it stays an option; /P and /X take the rest as
# their value; a path so taken that names nothing gives "Could not find
# directory"; a name with an option's letters that is no directory is still
# the option.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

# scratch BASE: sets dir to a new directory under BASE (removed at the end)
# with the stream :s, a
# subdirectory sub with the stream :t and in it a file f with the stream :u
# (listed only with /S); skips when BASE keeps no user extended attributes.
scratch() {
    dir="$(mktemp -d "$1")" || skip "cannot make a directory at $1"
    on_exit "rm -rf '$dir'"
    setfattr -n user.dido-probe -v 1 "$dir" 2>/dev/null || skip "$dir keeps no user extended attributes"
    setfattr -x user.dido-probe "$dir"
    mkdir "$dir/sub"
    : >"$dir/sub/f"
    samba_stream "$dir" s "1"
    samba_stream "$dir/sub" t "22"
    samba_stream "$dir/sub/f" u "333"
}

# report DIR [with] [NAME]: the whole report of a scan of DIR, with its
# subdirectory's content when "with" is given, and the /X line of NAME,
# which skips nothing, when it is given.
report() {
    local T
    T="$(drive_path "$1")"
    banner
    heading "$T\\" "${2:-}"
    printf '%s  %s\r\n%s  %s\r\n' "$(ten_wide 1)" "$T\\:s" "$(ten_wide 2)" "$T\\sub\\:t"
    if [ "${2:-}" = with ]; then
        printf '%s  %s\r\n' "$(ten_wide 3)" "$T\\sub\\f:u"
        printf '\r\n%s bytes in 3 ADS listed\r\n' "$(ten_wide 6)"
    else
        printf '\r\n%s bytes in 2 ADS listed\r\n' "$(ten_wide 3)"
    fi
    [ -z "${3:-}" ] || printf '%s bytes in 0 ADS with the name %s skipped\r\n' "$(ten_wide 0)" "$3"
}

# check NAME ARGUMENT...: dido run with the arguments in /, its report
# compared whole with $work/expected.
check() {
    local name="$1"
    shift
    (cd / && timeout 60 "$DIDO" "$@" >"$work/out")
    expect_report "$name" "$work/expected" "$work/out"
}

missing() { banner; printf 'Could not find directory %s\r\n' "$1"; }

make_workdir
scratch /var/tmp/dido-e2e-XXXXXX
v="$dir"
printf '/Xsecret\r\n' >"$work/params"

report "$v" >"$work/expected"
check "a path under /var: no /V" "$v"
report "$v" with >"$work/expected"
check "/S as the usage text spells it" "$v" /S
check "/sub" "$v" /sub
check "/Subdirectories" "$v" /Subdirectories
check "a relative path, as before" "${v#/}" /S
report "$v" "" SECRET >"$work/expected"
check "/P takes the rest as the file's name" "$v" "/P$work/params"
report "$v" "" /TMP/X >"$work/expected"
check "/X takes the rest as the name" "$v" /X/tmp/x
missing "$v/missing" >"$work/expected"
check "a path that names nothing" "$v/missing"

if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch /dev/shm/dido-e2e-XXXXXX
    report "$dir" >"$work/expected"
    check "a path under /dev: no /D" "$dir"
fi

# Directories at the root whose names begin with each flag's letters need
# root to make.
if [ "$(id -u)" -eq 0 ]; then
    for letters in s a v d cef j h S CEF; do
        scratch "/${letters}dido-e2e-XXXXXX"
        report "$dir" >"$work/expected"
        check "$dir names an existing directory" "$dir"
        check "$dir/ holds a second slash" "$dir/"
    done
    # No such directory and no second slash: the option, as on Windows.
    report "$v" with >"$work/expected"
    check "/sdido-e2e-none is /S" /sdido-e2e-none "$v"
    missing /sdido-e2e-none/x >"$work/expected"
    check "/sdido-e2e-none/x names nothing" /sdido-e2e-none/x
else
    echo "SKIP: the directories at the root need root" >&2
fi
