#!/usr/bin/env bash
# Whole reports of build/dido on a tree whose streams are kept in Samba's
# xattr store: /S with the current directory as target, /X without /S, and
# /S /A with a relative target. Entries come in the order the directory gives
# them, so the expected report is put together in that order from the lines
# each entry must give.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir -p "$tree/sub/deeper"

declare -A line size  # "relative path<TAB>stream" -> report line, stream size

# stream RELATIVE NAME DATA SHOWN: a stream, and its line as dido prints it.
stream() {
    local target="$tree${1:+/$1}"
    samba_stream "$target" "$2" "$3"
    line["$1"$'\t'"$2"]="$(ten_wide ${#3})  $4"
    size["$1"$'\t'"$2"]=${#3}
}

stream "" rootinfo "R" "$T\\:rootinfo"
printf 'hello\n' >"$tree/a.txt"
stream a.txt x "twenty bytes of data" "$T\\a.txt:x"
stream a.txt Zone.Identifier $'[ZoneTransfer]\r\nZoneId=3\r\n' "$T\\a.txt:Zone.Identifier"
printf 'plain' >"$tree/b.bin"
stream sub info "12345" "$T\\sub\\:info"
printf 'see\n' >"$tree/sub/c.txt"
stream sub/c.txt s "abc" "$T\\sub\\c.txt:s"
stream sub/c.txt zone.identifier "z" "$T\\sub\\c.txt:zone.identifier"
stream sub/deeper t "" "$T\\sub\\deeper\\:t"
: >"$tree/sub/deeper/d.dat"
stream sub/deeper/d.dat empty "" "$T\\sub\\deeper\\d.dat:empty"
# A link to a directory inside the tree and one outside it: their own
# streams (Linux keeps none on a link), never their targets'; never entered.
ln -s sub "$tree/link"
mkdir "$work/outside"
samba_stream "$work/outside" elsewhere "x"
ln -s ../outside "$tree/out-link"
# A file name's characters Windows names cannot hold print as themselves; a
# stream name prints as it is stored, a stand-in that Samba stored (U+F021)
# included; a byte that is no UTF-8 prints as "?"; a control character as
# U+01D1; a colon in a file name as U+F03A, so that a file "a:b" and the
# stream "b:st" of a file "a" give lines of their own.
: >"$tree/odd*name"
stream "odd*name" "q?s" "12" "$T\\odd*name:q?s"
stream "odd*name" "mac"$'\xEF\x80\xA1'"star" "3" "$T\\odd*name:mac"$'\xEF\x80\xA1'"star"
: >"$tree/a:b"
stream "a:b" "st" "ab" "$T\\a"$'\xEF\x80\xBA'"b:st"
: >"$tree/a"
stream "a" "b:st" "abc" "$T\\a:b:st"
: >"$tree/bad"$'\xFF'"name"
stream "bad"$'\xFF'"name" s "1234" "$T\\bad?name:s"
: >"$tree/ctl"$'\x01'"x"
stream "ctl"$'\x01'"x" s "5" "$T\\ctl"$'\xC7\x91'"x:s"
# A FIFO is never opened: nothing to list, and the walk does not wait.
mkfifo "$tree/pipe"

count=0 bytes=0 all=0 excluded=""

# The lines of one object's streams, in the order its attributes come.
emit_streams() {
    local relative="$1" name names
    names="$(samba_names "$tree${relative:+/$relative}")"
    while IFS= read -r name; do
        local key="$relative"$'\t'"$name"
        [ -n "$name" ] && [ -n "${line["$key"]+set}" ] || continue
        if [ -f "$tree/$relative" ] && [[ " $excluded " == *" ${name^^} "* ]]; then continue; fi
        printf '%s\r\n' "${line["$key"]}"
        count=$((count + 1))
        # (Bash loses a control character of a key inside $((...)).)
        local stream_size="${size["$key"]}"
        bytes=$((bytes + stream_size))
    done <<<"$names"
}

# emit_directory RELATIVE yes|no: the lines of the entries below a directory.
emit_directory() {
    local relative="$1" recurse="$2" name child names
    names="$(entries "$tree${relative:+/$relative}")"
    while IFS= read -r name; do
        [ -n "$name" ] || continue
        child="${relative:+$relative/}$name"
        emit_streams "$child"
        if [ "$recurse" = yes ] && [ -d "$tree/$child" ] && [ ! -L "$tree/$child" ]; then
            emit_directory "$child" yes
        fi
    done <<<"$names"
}

out="$work/out"

# 1. No directory given: the current directory, with /S.
count=0 bytes=0 excluded=""
{
    banner
    heading "$T\\" with
    emit_streams ""
    emit_directory "" yes
    printf '\r\n%s bytes in %d ADS listed\r\n' "$(ten_wide $bytes)" $count
} >"$work/expected"
(cd "$tree" && timeout 60 "$DIDO" /S >"$out")
expect_report "current directory with /S" "$work/expected" "$out"

# 2. The directory given in Windows form, /X without /S: exclusions apply to
#    files only, an empty /X stores an empty name, each name gets its line.
count=0 bytes=0 excluded="ZONE.IDENTIFIER Q?S"
{
    banner
    heading "$T\\"
    emit_streams ""
    emit_directory "" no
    printf '\r\n%s bytes in %d ADS listed\r\n' "$(ten_wide $bytes)" $count
    printf '%s bytes in 1 ADS with the name ZONE.IDENTIFIER skipped\r\n' "$(ten_wide 26)"
    printf '%s bytes in 0 ADS with the name  skipped\r\n' "$(ten_wide 0)"
    printf '%s bytes in 0 ADS with the name NOTHING skipped\r\n' "$(ten_wide 0)"
    printf '%s bytes in 1 ADS with the name Q?S skipped\r\n' "$(ten_wide 2)"
} >"$work/expected"
# A stream name is compared as it is stored: /Xq?s names the stream "q?s".
timeout 60 "$DIDO" "$T" /xZONE.identifier /X /XNothing '/Xq?s' >"$out"
expect_report "/X without /S" "$work/expected" "$out"
# The same parameters from two parameter files on the tree's own file
# system: the second is read as well as the first.
printf '%s\r\n/xZONE.identifier\r\n/X\r\n' "$T" >"$work/first.txt"
printf '/XNothing\r\n/Xq?s\r\n' >"$work/second.txt"
timeout 60 "$DIDO" "/P$work/first.txt" "/P$work/second.txt" >"$out"
expect_report "/X without /S from two parameter files" "$work/expected" "$out"

# 3. A relative directory with /S /A. The bytes used: every stream of a file
#    in backup form (20-byte header, name, data), the main stream included;
#    every directory's backup stream as read (no security data outside NTFS).
backup_bytes() {  # NAME SIZE: one stream's backup form
    local name=":$1:\$DATA"
    echo $((20 + 2 * ${#name} + $2))
}
all=0
all=$((all + $(backup_bytes info 5)))                                      # sub
all=$((all + 20 + 14 + 4 + $(backup_bytes s 3) + $(backup_bytes zone.identifier 1)))  # sub/c.txt
all=$((all + $(backup_bytes t 0)))                                         # sub/deeper
all=$((all + 20 + 14 + 0 + $(backup_bytes empty 0)))                       # sub/deeper/d.dat
count=0 bytes=0 excluded=""
S="$T\\sub\\"
{
    banner
    heading "$S" with
    emit_streams sub
    emit_directory sub yes
    printf '\r\n%s bytes in %d ADS listed\r\n' "$(ten_wide $bytes)" $count
    printf '%s bytes (uncompressed) used by %s and subdirectories\r\n\r\n' "$(ten_wide $all)" "$S"
    read -r available total free unit < <(stat -f -c '%a %b %f %S' "$tree/sub")
    if [ "$available" -eq "$free" ]; then
        printf '%s total bytes on this disk\r\n' "$(ten_wide $((total * unit)))"
        printf '%s free bytes on this disk\r\n' "$(ten_wide $((available * unit)))"
    else
        printf '%s total bytes available on this disk for current user\r\n' "$(ten_wide $((total * unit)))"
        printf '%s free bytes available on this disk for current user\r\n' "$(ten_wide $((available * unit)))"
        printf '%s free bytes available on this disk for all users\r\n' "$(ten_wide $(((free - available) * unit)))"
    fi
    printf '\r\n'
} >"$work/expected"
(cd "$tree" && timeout 60 "$DIDO" sub /S /A >"$out")
# Free space moves while the test runs: the disk figures are compared by form.
figures='s/^ *[0-9]+ (total bytes|free bytes)/# \1/'
sed -E "$figures" "$work/expected" >"$work/expected.form"
sed -E "$figures" "$out" >"$out.form"
expect_report "relative directory with /S /A" "$work/expected.form" "$out.form"
