#!/usr/bin/env bash
# The JSON Lines report (/J) of build/dido on Samba's store: the same tree
# reported as text and as JSON agrees line for line (every option, errors
# included), every object meets the schema, every native path names what is
# there, and the names' bytes that are not UTF-8 are the escapes of their
# carriers, exactly.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
need_tools python3 setfattr
python3 -c 'import jsonschema' 2>/dev/null || skip "needs python3-jsonschema"

make_workdir
tree="$work/tree"
mkdir -p "$tree/sub/deeper" "$tree/closed"
printf x >"$tree/a.txt"
samba_stream "$tree" rootinfo "R"
samba_stream "$tree/a.txt" x "twenty bytes of data"
samba_stream "$tree/a.txt" Zone.Identifier $'[ZoneTransfer]\r\nZoneId=3\r\n'
samba_stream "$tree/sub" info "12345"
: >"$tree/sub/deeper/d.dat"
samba_stream "$tree/sub/deeper/d.dat" empty ""
# Names: bytes that are not UTF-8 in a file name and in a stream name, a
# character outside the BMP, characters Windows names cannot hold.
: >"$tree/bad"$'\xFF'"name"
samba_stream "$tree/bad"$'\xFF'"name" "s"$'\xFE' "1234"
: >"$tree/"$'\xF0\x9F\x98\x80'"*q"
samba_stream "$tree/"$'\xF0\x9F\x98\x80'"*q" $'\xE4\xB8\xAD' "12"
samba_stream "$tree/closed" shut "1"
printf 1 >"$tree/closed/inside"

cd "$tree"
json_agrees plain --native -- .
json_agrees every-option --native --any-disk -- . /S /A /V /D /Xzone.identifier /Xnone

# A directory the user may not list: its error object, as its line.
chmod 755 "$work"
chmod 000 "$tree/closed"
on_exit "chmod 755 '$tree/closed'"
as_nobody
run_as=("${as_user[@]}")
json_agrees denied --native -- . /S /V
run_as=()
grep -q '"type":"error","failed":"[a-z ]*","path":"Z:\\\\[^"]*closed\\\\[^"]*","nativePath":"[^"]*/closed/[^"]*","code":5,"message":"' \
    "$work/denied.jsonl" || fail "denied: no error object for the closed directory"
echo "ok: denied: the closed directory's error object"

# The carriers of the bytes that are not UTF-8, as escapes; the character
# outside the BMP as itself (UTF-8).
json_holds plain '"stream":"s\udcfe","size":4}'
json_holds plain 'bad\udcffname","nativePath":"'
json_holds plain 'bad\udcffname","stream"'
json_holds plain $'\xF0\x9F\x98\x80\xEF\x80\xA1q","nativePath":"'"$tree/"$'\xF0\x9F\x98\x80'"*q"'"'
json_holds plain '"stream":"'$'\xE4\xB8\xAD''","size":2}'
