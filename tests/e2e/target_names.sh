#!/usr/bin/env bash
# build/dido scans exactly the directory named, as the current directory and
# as the parameter: a name that is not UTF-8 (x<FF>) beside the name its
# printed form reads like (x?); and a target the user cannot enter is one that
# cannot be found. Root may enter every directory, so as root that case runs
# as nobody.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_workdir
chmod 755 "$work"
T="$(drive_path "$work")"
odd=$'x\xff'
mkdir "$work/$odd" "$work/x?"
samba_stream "$work/$odd" in-ff "not UTF-8"
samba_stream "$work/x?" in-question "?"

# report NAME STREAM SIZE: the whole report of a scan of the directory that
# the heading and the stream lines show as NAME, which lists its one stream.
# The heading prints the name as the stream lines do: the stand-ins of Linux
# names mapped back, and a byte that is not UTF-8 as "?".
report() {
    banner
    heading "$T\\$1\\"
    printf '%s  %s\r\n' "$(ten_wide "$3")" "$T\\$1\\:$2"
    printf '\r\n%s bytes in 1 ADS listed\r\n' "$(ten_wide "$3")"
}

report 'x?' in-ff 9 >"$work/expected-ff"
report 'x?' in-question 1 >"$work/expected-question"

(cd "$work/$odd" && timeout 60 "$DIDO" >"$work/out")
expect_report "started in x<FF>" "$work/expected-ff" "$work/out"
(cd "$work" && timeout 60 "$DIDO" "$odd" >"$work/out")
expect_report "x<FF> as the parameter" "$work/expected-ff" "$work/out"
(cd "$work" && timeout 60 "$DIDO" "$T\\$odd" >"$work/out")
expect_report "Z:\\...\\x<FF> as the parameter" "$work/expected-ff" "$work/out"
printf '%s\r\n' "$odd" >"$work/params.txt"
(cd "$work" && timeout 60 "$DIDO" /Pparams.txt >"$work/out")
expect_report "x<FF> as a line of a parameter file" "$work/expected-ff" "$work/out"
(cd "$work" && timeout 60 "$DIDO" 'x?' >"$work/out")
expect_report "x? as the parameter" "$work/expected-question" "$work/out"

# A directory that may be read but not entered (and one that may not even be
# read) is no current directory: the run stops before the heading.
mkdir "$work/shut" "$work/closed"
chmod 644 "$work/shut"
chmod 000 "$work/closed"
on_exit "chmod 755 '$work/shut' '$work/closed'"
cp "$DIDO" "$work/dido"
as_nobody
for name in shut closed; do
    { banner; printf 'Could not find directory %s\r\n' "$name"; } >"$work/expected"
    (cd "$work" && timeout 60 "${as_user[@]}" ./dido "$name" /S >"$work/out")
    expect_report "$name, which the user cannot enter" "$work/expected" "$work/out"
done
