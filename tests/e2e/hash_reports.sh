#!/usr/bin/env bash
# /J /H of build/dido: every stream's sha256 is sha256sum's of the same data
# read another way (getfattr for Samba's store, ntfs-3g's name:stream files
# for an NTFS volume, which is then read again as an image), a
# Zone.Identifier's keys are its object, and every object meets the schema.
# (A stream gone between list and read: tests/hash_report_test.cpp.)
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
need_tools python3 setfattr getfattr jq sha256sum
python3 -c 'import jsonschema' 2>/dev/null || skip "needs python3-jsonschema"
schema="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/schema/report.schema.json"

# validate FILE: every line is an object the schema accepts.
validate() {
    python3 -c 'import json, jsonschema, sys
schema = json.load(open(sys.argv[1]))
for line in open(sys.argv[2], encoding="utf-8"): jsonschema.validate(json.loads(line), schema)' "$schema" "$1" ||
        fail "$1: an object the schema refuses"
}

# sums FILE: "name sha256" of each stream object with a hash, sorted.
sums() { jq -r 'select(.type == "stream" and .sha256) | "\(.stream) \(.sha256)"' "$1" | sort; }

zone=$'\xEF\xBB\xBF[ZoneTransfer]\nZoneId=3\nReferrerUrl=https://example.com/dl\nHostUrl=https://example.com/get?id=7&x=1\n'
zone_object='{"ZoneId":3,"ReferrerUrl":"https://example.com/dl","HostUrl":"https://example.com/get?id=7&x=1"}'

# --- Samba's store ---------------------------------------------------------------
make_workdir
tree="$work/tree"
mkdir -p "$tree/sub"
printf x >"$tree/a.txt"
samba_stream "$tree/a.txt" text "some text"
samba_stream "$tree/a.txt" Zone.Identifier "$zone"
samba_stream "$tree/a.txt" empty ""
setfattr -n 'user.DosStream.binary:$DATA' -v 0x00ff00fe0d0a00 "$tree/a.txt"
samba_stream "$tree/sub" dirnote "a directory's"
mkfifo "$tree/pipe"
"$DIDO" "$tree" /S /J /H >"$work/samba.jsonl" || fail "samba: exit code $?"
validate "$work/samba.jsonl"
jq -r 'select(.type == "stream") | "\(.stream) \(.nativePath)"' "$work/samba.jsonl" |
    while read -r stream native; do
        printf '%s %s\n' "$stream" \
            "$(getfattr --absolute-names --only-values -n "user.DosStream.$stream:\$DATA" "$native" | head -c -1 | sha256sum | cut -d' ' -f1)"
    done | sort >"$work/samba.expected"
[ "$(wc -l <"$work/samba.expected")" -eq 5 ] || fail "samba: not five streams listed"
sums "$work/samba.jsonl" | diff -u "$work/samba.expected" - || fail "samba: hashes differ from sha256sum's"
[ "$(jq -c 'select(.stream == "Zone.Identifier") | .zoneIdentifier' "$work/samba.jsonl")" = "$zone_object" ] ||
    fail "samba: the Zone.Identifier's keys"
jq -e 'select(.type == "summary") | .complete' "$work/samba.jsonl" >/dev/null || fail "samba: the report is not complete"
echo "ok: Samba's store: five hashes, the Zone.Identifier's keys"

# --- An NTFS volume: through ntfs-3g, then as an image ------------------------
make_ntfs_volume 64M
mount_ntfs -o streams_interface=windows
printf main >"$mnt/f"
head -c $((3 * 1024 * 1024 + 7)) /dev/urandom >"$mnt/f:big"
printf 'small' >"$mnt/f:small"
printf '%s' "$zone" >"$mnt/f:Zone.Identifier"
mkdir "$mnt/d"
printf 'note' >"$mnt/d:dirnote"
printf 'plain' >"$mnt/enc"
printf 'secret' >"$mnt/enc:hidden"
truncate -s 2M "$mnt/f:sparse"
printf end >>"$mnt/f:sparse"
(cd "$mnt" && for s in big small Zone.Identifier sparse; do printf '%s %s\n' "$s" "$(sha256sum <"f:$s" | cut -d' ' -f1)"; done
    printf '%s %s\n' dirnote "$(sha256sum <"d:dirnote" | cut -d' ' -f1)") | sort >"$work/ntfs.expected"
"$DIDO" "$mnt" /S /J /H >"$work/mount.jsonl" || fail "mount: exit code $?"
validate "$work/mount.jsonl"
sums "$work/mount.jsonl" | grep -v '^hidden ' | diff -u "$work/ntfs.expected" - || fail "mount: hashes differ from sha256sum's"
[ "$(jq -c 'select(.stream == "Zone.Identifier") | .zoneIdentifier' "$work/mount.jsonl")" = "$zone_object" ] ||
    fail "mount: the Zone.Identifier's keys"
echo "ok: ntfs-3g's windows interface: five hashes, the Zone.Identifier's keys"
umount "$mnt"
# Marked encrypted in its record, as Windows keeps an encrypted file: its
# data on the volume would be ciphertext, so it is not hashed.
python3 "$(dirname "${BASH_SOURCE[0]}")/../image/ntfs_patch.py" "$image" enc flags 0x4000 || fail "ntfs_patch.py"
"$DIDO" "$image" /S /J /H >"$work/image.jsonl" || fail "image: exit code $?"
validate "$work/image.jsonl"
sums "$work/image.jsonl" | diff -u "$work/ntfs.expected" - || fail "image: hashes differ from sha256sum's"
[ "$(jq -c 'select(.stream == "Zone.Identifier") | .zoneIdentifier' "$work/image.jsonl")" = "$zone_object" ] ||
    fail "image: the Zone.Identifier's keys"
[ "$(jq -c 'select(.stream == "hidden") | {sha256, noHash}' "$work/image.jsonl")" = \
    '{"sha256":null,"noHash":"the file is encrypted: its data on the volume is ciphertext"}' ] ||
    fail "image: the encrypted file's stream"
jq -e 'select(.type == "summary") | .complete' "$work/image.jsonl" >/dev/null || fail "image: the report is not complete"
echo "ok: the image: five hashes, sparse runs read as zeros; the encrypted file's stream not hashed"
