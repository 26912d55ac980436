#!/usr/bin/env bash
# Directories read from their index as the volume holds it.
#  - Order: the names of a directory in the order of the volume's index, by a
#    model written from the rule (upper-cased, then by their units) over the
#    names an ntfs-3g mount gives: names equal but for case, names outside
#    ASCII whose order the volume's upper-case table decides, and enough of
#    them for index blocks below the root.
#  - Index damage, one field at a time in a directory of 300 files (each
#    kind in the table below): the directory's search ends with
#    `Error 1392 opening <dir>\*` and the summary's mark, after every entry
#    that could be read; each stream of the intact volume is listed as it was
#    or lies under the directory named by the error line; a damaged entry
#    costs that entry alone.
#  - A directory whose index names one of its ancestors (the entry points at
#    the ancestor's record, which names itself as the entry's directory) has
#    its own streams listed and is not entered.
#  - Names as the index holds them, unit for unit: beside file3, names the
#    library's UTF-8 would make file3 too (file3 with a zero unit, with a
#    lone high surrogate) each give their own line, and a name with a lone
#    low surrogate is listed beside the name the library would make of it
#    (n^l.txt); none is lost or listed twice. Names with control characters
#    beside `ctl^`, and a backslash, read through the image as through the
#    mount; a colon in a name prints as the character that carries it, never
#    as a stream's colon.
#  - The shared fixtures: a whole report of each against the expected one.
source "$(dirname "${BASH_SOURCE[0]}")/image_lib.sh"
need_ntfs_mount python3 xz setfattr fsntfsinfo
here="$(dirname "${BASH_SOURCE[0]}")"
patch_record() { python3 "$here/ntfs_patch.py" "$@" || fail "ntfs_patch.py $*"; }
sed_quote() { printf '%s' "$1" | sed 's/[\\|&.*^$[]/\\&/g'; }

image="$work/vol.img"
new_ntfs_image "$image" 16M
mount_volume "$image" "$work/mnt"
(
    cd "$work/mnt"
    mkdir big order l1 l1/l2 l1/l2/l3 names
    for name in file3 file3a file3b file3c file30 'n^l.txt' nxl.txt 'ctl^' $'ctl\x01' $'tab\tx' 'back\slash' co_lon; do
        printf '%s' "$name" >"names/$name:mark"
    done
    for i in $(seq 300); do printf "$i" >"big/file$i:s"; done
    printf z >zz:s
    for i in $(seq 120); do
        printf 1 >"order/x$i:s"
        printf 2 >"order/X$i:s"
    done
    for name in é1 É2 ê3 Ê4 α5 Α6 ж7 Ж8 e9 E0; do printf 3 >"order/$name:s"; done
    printf 1 >l1:own
    for i in $(seq 150); do printf 2 >"l1/l2:s$i"; done  # an attribute list
    printf 3 >l1/l2/l3:own
    printf 4 >l1/l2/l3/f:s
    : >l1/other
    for i in $(seq 150); do printf 3 >"l1/other:o$i"; done  # an attribute list
    mkdir -p longdir2/cycle__1
    printf 5 >longdir2:own
    printf 6 >longdir2/cycle__1/f:s
    setfattr -n system.ntfs_dos_name -v 'LONGDI~1' longdir2
)
unmount_volume "$work/mnt"

I="$(drive_path "$image")"
mount_volume "$image" "$work/mnt"
report "$work/order" "$I\\order" /S
python3 - "$work/mnt/order" "$work/order" "$I\\order\\" <<'PY' || fail "the order of the entries is not the index's"
import os, re, sys
names = os.listdir(sys.argv[1])
units = lambda name: name.encode('utf-16-le')
expected = sorted(names, key=lambda name: ([ord(c) for c in name.upper()], units(name)))
prefix = sys.argv[3].encode()
lines = open(sys.argv[2], 'rb').read().split(b'\r\n')
paths = [m.group(1) for m in (re.match(rb'^ *\d+  (.*)$', line) for line in lines) if m]
got = [path[len(prefix):].rsplit(b':', 1)[0].decode() for path in paths if path.startswith(prefix)]
if got != expected:
    print('expected', expected, '\ngot', got)
    sys.exit(1)
PY
echo "ok: entries in the order of the volume's index"
# Control characters in names, beside the name the library would make of
# one: the image's report as the mount's.
M="$(drive_path "$work/mnt")"
report "$work/mounted" "$M\\names" /S
report "$work/image" "$I\\names" /S
same_report "names with control characters, through the image and the mount" "$work/mounted" "$M" "$I" "$work/image"
unmount_volume "$work/mnt"

report "$work/seed" "$I\\" /S
# The intact volume reads without an error: l2's streams lie in the records
# of its attribute list, several with the same attribute id.
! grep -aq '^Error' "$work/seed" || fail "the intact volume gives an error line: $(grep -a '^Error' "$work/seed")"
[ "$(grep -acF "  $I\\l1\\l2\\:s" "$work/seed")" -eq 150 ] || fail "l2's 150 streams are not all listed"
# The same streams as an independent reader lists them (libfsntfs's
# fsntfsinfo, its hierarchy of files with their named streams, the
# metafiles aside).
fsntfsinfo -H "$image" >"$work/fsntfs" 2>/dev/null || fail "fsntfsinfo cannot read the volume"
python3 - "$work/fsntfs" "$work/seed" "$I" <<'PY' || fail "the streams are not the ones fsntfsinfo lists"
import re, sys
theirs = {line for line in open(sys.argv[1], encoding='utf-8').read().split('\n')
          if line.startswith('\\') and not line.startswith('\\$') and ':' in line}
ours = set()
for line in open(sys.argv[2], 'rb').read().decode('utf-8').split('\r\n'):
    m = re.match(r'^ *\d+  (.*)$', line)
    if m:
        path = m.group(1)[len(sys.argv[3]):].replace('\\:', ':')
        # A control character prints as the letter 0x1D0 above it, and
        # fsntfsinfo writes it as an escape.
        ours.add(''.join('\\x%02x' % (ord(c) - 0x1D0) if 0x1D0 <= ord(c) < 0x1F0 else c for c in path))
if ours != theirs:
    print('only DIDO:', sorted(ours - theirs)[:20], '\nonly fsntfsinfo:', sorted(theirs - ours)[:20])
    sys.exit(1)
PY
echo "ok: the intact volume's streams are those fsntfsinfo lists"
# damaged DAMAGE REPORT [NAME|own]: compares a damaged copy's report with the
# seed's. Every line of the seed that is not in it lies under big\ (named by
# its error line), or, when NAME is given, is one of the entry NAME's; the
# other lines are the seed's in its order, with the error line after big's
# last. With "own", big's record is damaged too: its own line comes first.
damaged() {
    python3 - "$work/seed" "$2" "$I" "$C" "${3:-}" <<'PY' || fail "$1: not every lost stream is covered"
import re, sys
seed = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace').replace(sys.argv[3], sys.argv[4]).split('\r\n')
got = open(sys.argv[2], 'rb').read().decode('utf-8', 'replace').split('\r\n')
image, name = sys.argv[4], sys.argv[5]
error = f'Error 1392 opening {image}\\big\\*'
own = f'Error 1392 opening {image}\\big\\'
if name == 'own':
    name = ''
    got = [line for line in got if line != own] if got.count(own) == 1 and got.index(own) + 1 == got.index(error) else got
if got.count(error) != 1:
    sys.exit(f'{error!r} not once in the report')
kept = [line for line in got if line != error]
missing = [line for line in seed if line not in kept]
stream = re.compile(r'^ *\d+  ')
for line in missing:
    if stream.match(line):
        path = stream.sub('', line)
        if not path.startswith(image + '\\big\\') or (name and not path.startswith(f'{image}\\big\\{name}:')):
            sys.exit(f'lost without a line: {line}')
    elif not line.endswith('ADS listed'):
        sys.exit(f'lost: {line}')
if name and not any(stream.match(line) for line in missing):
    sys.exit(f'the entry {name} is still listed')
# The seed's lines less those lost, the error line at the end of big's (just
# before l1's first), then the mark and the summary of what is listed.
body = [line for line in seed[:-3] if line not in missing]
body.insert(next(i for i, line in enumerate(body) if line.endswith(f'{image}\\l1\\:own')), error)
listed = [int(line.split()[0]) for line in body if stream.match(line)]
expect = body + ['', 'The following summary might be incorrect because there was at least one error!', '',
                 f'{sum(listed):10d} bytes in {len(listed)} ADS listed', '']
if got != expect:
    print('\n'.join(f'{a!r} | {b!r}' for a, b in zip(expect, got) if a != b)[:3000])
    sys.exit('the report is not the seed\'s with the lost entries left out')
PY
    echo "ok: $1"
}

for damage in block-signature block-zero block-length root-length run-length-zero \
    entry-length-zero entry-length-unaligned key-length reference reference-metafile sequence parent; do
    copy="$work/$damage.img"
    cp --sparse=always "$image" "$copy"
    C="$(drive_path "$copy")"
    entry="$(patch_record "$copy" big index "$damage")"
    report "$work/out" "$C\\" /S
    case "$damage" in
        reference | reference-metafile | sequence | parent) damaged "$damage" "$work/out" "$entry" ;;
        run-length-zero) damaged "$damage" "$work/out" own ;;
        *) damaged "$damage" "$work/out" ;;
    esac
    rm -f "$copy"
done

# l1's entry l2 points at the file other, whose names lie in its base record
# and the records its attribute list names, none of them l2: the entry is
# left out, l1's search ends with its line.
copy="$work/refer.img"
cp --sparse=always "$image" "$copy"
C="$(drive_path "$copy")"
patch_record "$copy" l1 refer l2 other
report "$work/out" "$C\\l1" /S
{
    banner
    heading "$C\\l1\\" with
    grep -aF "  $I\\l1\\" "$work/seed" | grep -avF "$I\\l1\\l2\\" | sed "s|$(sed_quote "$I")|$(sed_quote "$C")|"
    printf 'Error 1392 opening %s\r\n' "$C\\l1\\*"
    printf '\r\nThe following summary might be incorrect because there was at least one error!\r\n'
    printf '\r\n       151 bytes in 151 ADS listed\r\n'
} >"$work/expected"
expect_report "an entry naming a file with an attribute list that holds another name" "$work/expected" "$work/out"

# longdir2's record names itself as the directory of cycle__1 (its short
# name rewritten), and longdir2's entry cycle__1 points at longdir2's record:
# the entry passes every check of the index, and cycle__1 is listed with
# longdir2's streams but not entered.
copy="$work/cycle.img"
cp --sparse=always "$image" "$copy"
C="$(drive_path "$copy")"
patch_record "$copy" longdir2 self-alias cycle__1
patch_record "$copy" longdir2 refer cycle__1 longdir2
report "$work/out" "$C\\longdir2" /S
{
    banner
    heading "$C\\longdir2\\" with
    crlf <<TEXT
         1  $C\longdir2\:own
         1  $C\longdir2\cycle__1\:own
Error 1392 opening $C\longdir2\cycle__1\*

The following summary might be incorrect because there was at least one error!

         2 bytes in 2 ADS listed
TEXT
} >"$work/expected"
expect_report "a directory that names its own directory is not entered again" "$work/expected" "$work/out"

# Names no path or search of the library tells apart.
copy="$work/names.img"
cp --sparse=always "$image" "$copy"
C="$(drive_path "$copy")"
patch_record "$copy" file3a rename 'file3\u0000'
patch_record "$copy" file3b rename 'file3\ud800'
patch_record "$copy" file3c rename 'file3\udbff'
patch_record "$copy" nxl.txt rename 'n\udc80l.txt'
patch_record "$copy" co_lon rename 'co:lon'
report "$work/out" "$C\\names" /S
# The lines of the names with control characters, as the intact volume gave them.
seed_lines() { grep -aF "  $I\\names\\$1" "$work/seed" | sed "s|$(sed_quote "$I")|$(sed_quote "$C")|" | tr -d '\r'; }
{
    banner
    heading "$C\\names\\" with
    crlf <<TEXT
$(seed_lines back)
         6  $C\names\co$(printf '\xef\x80\xba')lon:mark
$(seed_lines ctl)
         5  $C\names\file3:mark
Error 123 opening $C\names\file3?
         6  $C\names\file30:mark
Error 123 opening $C\names\file3?
Error 123 opening $C\names\file3?
         7  $C\names\n^l.txt:mark
         7  $C\names\n?l.txt:mark
$(seed_lines tab)

The following summary might be incorrect because there was at least one error!

        54 bytes in 9 ADS listed
TEXT
} >"$work/expected"
expect_report "names as the index holds them" "$work/expected" "$work/out"

# Fixtures: each damaged copy's whole report.
for name in loss-indx-signature walk-directory-cycle; do
    xz -dc "$here/fixtures/$name.img.xz" >"$work/$name.img"
    F="$(drive_path "$work/$name.img")"
    report "$work/out" "$F\\" /S
    same_report "fixture $name" "$here/fixtures/$name.expected" '@IMAGE@' "$F" "$work/out"
done
