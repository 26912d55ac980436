#!/usr/bin/env bash
# build/dido /S on one hostile tree in Samba's store, on tmpfs (which holds
# more stream names than the kernel passes in one list): names at the
# limits, stream lists over 64 KiB, colons and bytes that are not UTF-8 in
# names, a directory that can be read but not entered and one that can be
# entered but not read, a chain of directories deeper than a path may be
# long, links inside and outside the tree and dangling, a FIFO, a mount
# point (where root may mount a tmpfs). Every stream
# is listed exactly, or its entry gets an error line; the summary is marked.
# Root may open everything, so as root the scan runs as nobody.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

[ -d /dev/shm ] || skip "needs tmpfs at /dev/shm"
work="$(mktemp -d /dev/shm/dido-e2e-hostile-XXXXXX)"
on_exit "chmod -R u+rwx '$work' 2>/dev/null; rm -rf '$work'"
setfattr -n user.dido-probe -v 1 "$work" 2>/dev/null || skip "tmpfs at /dev/shm keeps no user extended attributes"
chmod 755 "$work"
tree="$work/tree"
mkdir "$tree"
T="$(drive_path "$tree")"

as_nobody
cp "$DIDO" "$work/dido"

declare -A lines  # "/" and an entry's path relative to the tree -> its report lines
count=0 bytes=0

# stream RELATIVE NAME DATA SHOWN: a stream and its line ("" for the tree).
stream() {
    samba_stream "$tree${1:+/$1}" "$2" "$3"
    lines["/$1"]+="$(ten_wide ${#3})  $4"$'\r\n'
    count=$((count + 1)) bytes=$((bytes + ${#3}))
}
# error RELATIVE LINE: the entry's error line instead of its streams.
error() { lines["/$1"]+="$2"$'\r\n'; }

stream "" top "t" "$T\\:top"

# Names at the limits: a file name of 255 bytes, a stream name of 234 (with
# "user.DosStream." and ":$DATA", the 255 bytes of an attribute name).
long="$(printf 'f%.0s' {1..255})"
: >"$tree/$long"
stream "$long" "$(printf 's%.0s' {1..234})" "limit" "$T\\$long:$(printf 's%.0s' {1..234})"

# Lists over 64 KiB: 300 names of 200 bytes on a file and on a directory.
: >"$tree/crowded"
mkdir "$tree/crowded-dir"
for i in $(seq -w 0 299); do
    samba_stream "$tree/crowded" "$i$(printf 'n%.0s' {1..197})" ""
    samba_stream "$tree/crowded-dir" "$i$(printf 'n%.0s' {1..197})" ""
done
error crowded "Error 122 opening $T\\crowded"
error crowded-dir "Error 122 opening $T\\crowded-dir\\"

# A colon in a file name is U+F03A: the file "a:b" and the stream "b:st" of
# the file "a" give lines of their own.
: >"$tree/a:b"
stream "a:b" st "ab" "$T\\a"$'\xEF\x80\xBA'"b:st"
: >"$tree/a"
stream a "b:st" "abc" "$T\\a:b:st"

# Bytes that are not UTF-8, in a file name and in a stream name: "?".
: >"$tree/bad"$'\xFF'
stream "bad"$'\xFF' "s"$'\xFE' "1234" "$T\\bad?:s?"

# A directory that can be read but not entered, one that can be entered but
# not read.
mkdir "$tree/read-only" "$tree/enter-only"
stream read-only ro "r" "$T\\read-only\\:ro"
: >"$tree/read-only/inside"
samba_stream "$tree/read-only/inside" lost "x"
error read-only "Error 5 opening $T\\read-only\\*"
error enter-only "Error 5 opening $T\\enter-only\\"
error enter-only "Error 5 opening $T\\enter-only\\*"

# Links: to a directory inside the tree and outside it (their own streams,
# none on Linux, never their targets'), to a file (its target's streams), and
# a dangling one (taken for a file link: its open fails).
mkdir "$work/outside"
samba_stream "$work/outside" elsewhere "x"
ln -s ../outside "$tree/out-link"
ln -s read-only "$tree/in-link"
ln -s a "$tree/file-link"
lines[/file-link]="$(ten_wide 3)  $T\\file-link:b:st"$'\r\n'
count=$((count + 1)) bytes=$((bytes + 3))
ln -s nowhere "$tree/dangling"
error dangling "Error 2 opening $T\\dangling"

mkfifo "$tree/pipe"

# A mount point (as root): the streams of the root mounted there, never what
# lies below it.
if [ "$(id -u)" -eq 0 ] && mkdir "$tree/mounted" && mount -t tmpfs dido-e2e-hostile "$tree/mounted" 2>/dev/null; then
    on_exit "umount '$tree/mounted'"
    chmod 755 "$tree/mounted"
    stream mounted root "mnt" "$T\\mounted\\:root"
    : >"$tree/mounted/below"
    samba_stream "$tree/mounted/below" unlisted "x"
fi

# A chain of directories of 255-byte names: the path of a level below the
# 128th no longer fits 33000 units. The deepest level that fits is listed;
# the one below it gets Error 206 in its parent's listing.
name="$(printf 'd%.0s' {1..255})"
# (Linux tools take no path that long: the chain is made step by step.)
(
    cd "$tree"
    for ((i = 1; i <= 129; i++)); do
        mkdir "$name" && cd "$name"
        if [ $i -eq 128 ]; then samba_stream . fits "128"; fi
    done
)
relative="" path="$T"
for ((i = 1; i <= 128; i++)); do relative+="${relative:+/}$name" path+="\\$name"; done
lines["/$relative"]="$(ten_wide 3)  $path\\:fits"$'\r\n'
count=$((count + 1)) bytes=$((bytes + 3))
error "$relative/$name" "Error 206 opening $path\\$name\\"

chmod 444 "$tree/read-only"
chmod 111 "$tree/enter-only"
on_exit "chmod 755 '$tree/read-only' '$tree/enter-only'"

# The expected report: each entry's lines in the order the directory gives
# its entries, depth first; links and the two closed directories are not
# entered; the chain holds one directory a level.
emit() {  # RELATIVE [LEVEL]
    local relative="$1" level="${2:-0}" entry
    printf '%s' "${lines["/$relative"]:-}"
    if [ "$level" -gt 0 ]; then
        if [ "$level" -lt 129 ]; then emit "$relative/$name" $((level + 1)); fi
        return 0
    fi
    case "$relative" in read-only | enter-only | mounted) return 0 ;; esac
    [ -d "$tree${relative:+/$relative}" ] && [ ! -L "$tree/$relative" ] || return 0
    while IFS= read -r entry; do
        [ -n "$entry" ] || continue
        if [ "$entry" = "$name" ]; then
            emit "$entry" 1
        else
            emit "${relative:+$relative/}$entry"
        fi
    done < <(entries "$tree${relative:+/$relative}")
}
{
    banner
    heading "$T\\" with
    emit ""
    printf '\r\nThe following summary might be incorrect because there was at least one error!\r\n'
    printf '\r\n%s bytes in %d ADS listed\r\n' "$(ten_wide $bytes)" $count
} >"$work/expected"

(cd "$work" && timeout 120 "${as_user[@]}" ./dido "$T" /S >"$work/out")
expect_report "hostile tree" "$work/expected" "$work/out"
