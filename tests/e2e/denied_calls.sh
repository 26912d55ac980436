#!/usr/bin/env bash
# build/dido on a tree in Samba's store where the calls that read attributes by
# a name relative to a directory (listxattrat, getxattrat) fail, as a
# sandbox's filter or an older kernel answers them: the same whole report as
# where they work, whatever the failure's code.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
: "${DENY_SYSCALLS:?DENY_SYSCALLS must name the filter program}"

make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir -p "$tree/sub"
printf 'a' >"$tree/a.txt"
samba_stream "$tree/a.txt" x "1234"
printf 'b' >"$tree/sub/b.txt"
samba_stream "$tree/sub/b.txt" y "12"

expected="$work/expected"
(cd "$tree" && "$DIDO" /S) >"$expected" || fail "the unfiltered run failed"
grep -qF "$(ten_wide 4)  $T\\a.txt:x" "$expected" || fail "the unfiltered run lists no stream of a.txt"
grep -qF "$(ten_wide 2)  $T\\sub\\b.txt:y" "$expected" || fail "the unfiltered run lists no stream of sub\\b.txt"

listxattrat=464
getxattrat=465
for error in 1 38; do  # EPERM, ENOSYS
    actual="$work/actual-$error"
    (cd "$tree" && "$DENY_SYSCALLS" "$error" "$listxattrat" "$getxattrat" -- "$DIDO" /S) >"$actual" \
        || fail "the run with the calls failing with errno $error failed"
    cmp -s "$expected" "$actual" || { diff "$expected" "$actual" >&2 || true; fail "with the calls failing with errno $error the report differs"; }
done
echo "ok: the same report when the calls by name fail with EPERM or ENOSYS"
