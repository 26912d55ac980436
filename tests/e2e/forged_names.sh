#!/usr/bin/env bash
# Names that try to write report lines of their own: a stream named with CR LF
# and a stream line behind it, one with CR LF CR LF and a summary, ESC
# sequences, C1 controls and DEL, a file name with CR LF, a directory name
# with ESC, a dangling link whose error line would carry a fake one. On
# Samba's store and, where root and FUSE allow, on an NTFS volume mounted by
# ntfs-3g through both of its interfaces: the whole report is compared, and
# every line of it is parsed back as one DIDO writes. The volume's image
# gives the mount's stream lines, each line parsed back too.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

need_tools perl

# shown TEXT: a stream name as the report prints it, every control character
# (below U+0020, U+007F, U+0080 to U+009F) as the letter 0x1D0 above it.
shown() { printf '%s' "$1" | perl -CS -0777 -pe 's/([\x00-\x1f\x7f-\x9f])/chr(ord($1) + 0x1D0)/ge'; }

# check_lines FILE: every line ends with CR LF, holds no control character
# (no byte below 0x20, no DEL, no C1 control in UTF-8), has one of the
# report's forms, and the stream lines are as many as the total says.
check_lines() {
    perl -0777 -ne '
        my $report = $_;
        die "the report does not end with CR LF\n" unless $report =~ /\r\n\z/;
        my ($streams, $listed) = (0, -1);
        for my $line (split /\r\n/, $report) {
            die "a control character in: $line\n" if $line =~ /[\x00-\x1f\x7f]|\xc2[\x80-\x9f]/;
            next if $line eq "";
            if ($line =~ /^ *-?\d+  (Z:|\\\\\?\\Z:)\\/) { $streams++; next; }
            if ($line =~ /^ *\d+ bytes in (\d+) ADS listed$/) { $listed = $1; next; }
            next if $line =~ /^ *\d+ bytes in \d+ ADS with the name .* skipped$/;
            next if $line =~ /^(DIDO version |Copyright \(c\) |This program lists files|Use DIDO on your own risk!$)/;
            next if $line =~ /^(Scanning directory Z:\\|      size  ADS in file$|----------  -+$)/;
            next if $line =~ /^(Checking \\\\\?\\Z:\\|Error \d+ opening Z:\\)/;
            next if $line eq "The following summary might be incorrect because there was at least one error!";
            die "not a line of the report: $line\n";
        }
        die "$streams stream lines, the total says $listed\n" unless $streams == $listed;
    ' "$1" || fail "$2: a line that is not the report's own"
    echo "ok: $2: every line is the report's own"
}

fake_line=$'x\r\n     99999  Z:\\home\\passwords.txt:hidden'
fake_summary=$'y\r\n\r\n         1 bytes in 1 ADS listed'
escapes=$'\x1b[2J\x1b[H         0 bytes in 0 ADS listed\x1b[8m'
c1=$'\xc2\x9b2J\xc2\x85\x7f'
file_name=$'f\r\n         5  Z\\b'
dir_name=$'d\x1b[2J'
inner_name=$'g\x7fh'
link_name=$'l\r\nError 2 opening Z\\x'
excluded=$'\x1b[3J'

# scan STORE ROOT PUT: makes the hostile tree under ROOT/tree, its streams
# written by the command PUT (PUT PATH NAME DATA), runs dido /S /D /X on it
# and compares the whole report.
scan() {
    local store="$1" tree="$2/tree" put="$3" entry T
    mkdir "$tree"
    T="$(drive_path "$tree")"
    declare -A lines=()
    local shown_dir shown_inner
    shown_dir="$(shown "$dir_name")"
    shown_inner="$(shown "$inner_name")"

    "$put" "$tree" "$fake_summary" "abc"
    : >"$tree/a"
    "$put" "$tree/a" "$fake_line" "1234567"
    : >"$tree/b"
    "$put" "$tree/b" "$escapes" "12345678"
    : >"$tree/c"
    "$put" "$tree/c" "$c1" "1"
    "$put" "$tree/c" "$excluded" "123456789"
    : >"$tree/$file_name"
    "$put" "$tree/$file_name" s "1"
    mkdir "$tree/$dir_name"
    "$put" "$tree/$dir_name" t "12"
    : >"$tree/$dir_name/$inner_name"
    "$put" "$tree/$dir_name/$inner_name" u "1234"
    ln -s /nonexistent-target "$tree/$link_name"

    lines[a]="Checking \\\\?\\$T\\a"$'\r\n'"$(ten_wide 7)  $T\\a:$(shown "$fake_line")"$'\r\n'
    lines[b]="Checking \\\\?\\$T\\b"$'\r\n'"$(ten_wide 8)  $T\\b:$(shown "$escapes")"$'\r\n'
    lines[c]="Checking \\\\?\\$T\\c"$'\r\n'"$(ten_wide 1)  $T\\c:$(shown "$c1")"$'\r\n'
    lines[$file_name]="Checking \\\\?\\$T\\$(shown "$file_name")"$'\r\n'"$(ten_wide 1)  $T\\$(shown "$file_name"):s"$'\r\n'
    lines[$dir_name]="Checking \\\\?\\$T\\$shown_dir\\"$'\r\n'"$(ten_wide 2)  $T\\$shown_dir\\:t"$'\r\n'
    lines[$dir_name]+="Checking \\\\?\\$T\\$shown_dir\\$shown_inner"$'\r\n'"$(ten_wide 4)  $T\\$shown_dir\\$shown_inner:u"$'\r\n'
    lines[$link_name]="Checking \\\\?\\$T\\$(shown "$link_name")"$'\r\n'"Error 2 opening $T\\$(shown "$link_name")"$'\r\n'

    {
        banner
        heading "$T\\" with
        printf '%s\r\n%s  %s\r\n' "Checking \\\\?\\$T\\" "$(ten_wide 3)" "$T\\:$(shown "$fake_summary")"
        while IFS= read -r -d '' entry; do printf '%s' "${lines[$entry]}"; done < <(listed "$tree")
        printf '\r\nThe following summary might be incorrect because there was at least one error!\r\n'
        printf '\r\n%s bytes in 7 ADS listed\r\n' "$(ten_wide 26)"
        printf '%s bytes in 1 ADS with the name %s skipped\r\n' "$(ten_wide 9)" "$(shown "$excluded")"
    } >"$2/expected"
    (cd "$2" && timeout 60 "$DIDO" tree /S /D "/X$excluded" >"$2/out")
    expect_report "$store" "$2/expected" "$2/out"
    check_lines "$2/out" "$store"
}

# listed DIR: the names in DIR, NUL-separated, in the order the directory
# lists them (readdir's, which is the walk's).
listed() {
    perl -e 'opendir(my $d, $ARGV[0]) or die; while (defined(my $n = readdir $d)) { print "$n\0" unless $n eq "." or $n eq ".." }' "$1"
}

samba_put() { samba_stream "$1" "$2" "$3"; }
windows_put() { printf '%s' "$3" >"$1:$2"; }
xattr_put() { setfattr -h -n "user.$2" -v "0x$(hex "$3")" "$1"; }

make_workdir
scan "Samba's store" "$work" samba_put

# The same tree on NTFS through ntfs-3g, where the machine allows a mount.
if [ "$(id -u)" -ne 0 ] || ! { [ -c /dev/fuse ] && { : <>/dev/fuse; } 2>/dev/null; } || ! command -v mkntfs >/dev/null; then
    echo "SKIP: the ntfs-3g part needs root, /dev/fuse and mkntfs" >&2
    exit 0
fi
make_ntfs_volume 16M
mount_ntfs -o streams_interface=windows
scan "ntfs-3g, streams_interface=windows" "$mnt" windows_put
cp "$mnt/out" "$work/mounted.out"
umount "$mnt"

# The same volume read from its image: every line parsed back, and the
# stream lines those of the mount, the image's path in the mount's place (the
# file whose name holds a backslash included).
(cd "$work" && timeout 60 "$DIDO" volume.img/tree /S /D "/X$excluded" >"$work/image.out")
check_lines "$work/image.out" "the volume's image"
M="$(drive_path "$mnt")"
I="$(drive_path "$image")"
stream_lines() { grep -a '^ *[0-9]*  Z:' "$1" || true; }
stream_lines "$work/mounted.out" | perl -pe 'BEGIN { ($m, $i) = splice @ARGV, 0, 2 } s/\Q$m\E/$i/g' "$M" "$I" >"$work/expected"
stream_lines "$work/image.out" >"$work/got"
expect_report "the volume's image: the mount's stream lines" "$work/expected" "$work/got"
grep -aqF "$I\\tree\\$(shown "$file_name"):" "$work/image.out" ||
    fail "the volume's image: the file whose name holds a backslash is not listed"
new_ntfs_image "$image" 16M
mount_ntfs
scan "ntfs-3g, streams_interface=xattr" "$mnt" xattr_put
