#!/usr/bin/env bash
# The Windows program under Wine: one case per call, named by the first
# argument. "setup" makes the work area (a private Wine prefix, a copy of
# dido.exe, the trees to scan on drive C:), "cleanup" stops its Wine server.
#
# Environment (set by tests/wine/CMakeLists.txt):
#   DIDO_EXE     the Windows build (build-win32/dido.exe)
#   DIDO_NATIVE  the native build (build/dido)
#   WINE_STATE   a directory of the build tree for the work area
#
# Every case compares DIDO's whole standard output, byte for byte with its
# CR LF line ends, with the text it must be, and checks the exit code.
# Wine's own lines on standard error are kept in a log and never compared.
#
# What Wine gives and the expected texts rely on: every drive answers NTFS;
# directory searches return "." and ".." first and the rest sorted; the stream
# query and backup reads are not supported, so no stream is ever listed, every
# file gets the error line of the stream query's status (1, "Invalid
# function") and every directory that of the backup read (50, "Request not
# supported"), and /A counts 0 bytes; the disk query gives the same free figure to the caller
# and in total (the two-line form); permissions only hold for a user who is
# not root, so as root every Wine run is made as "nobody".
#
# So these runs show what Wine can: that the program starts, reads its
# parameters and files, visits every entry in order and reaches the stream
# query or the backup read for each, and its messages, error lines, summary
# forms and exit codes. What the listers make of stream lists, backup streams
# and raw exports, and the arguments the Windows build hands to BackupRead
# (Wine's fails with 50 whatever it is given), only the in-memory volume shows.
set -uo pipefail
# The expected text is piped into expect_output: run it in this shell, so that
# the failure it records counts.
shopt -s lastpipe

case_name=${1:?usage: wine_test.sh CASE}
pointer="$WINE_STATE/work-area"
in_build_tree="$WINE_STATE/work"

# Nothing to clean when no setup made a work area (it skipped).
if [ "$case_name" = cleanup ] && [ ! -f "$pointer" ]; then
    exit 0
fi

skip() {
    echo "SKIP: $*"
    exit 77
}

[ -f "${DIDO_EXE:-}" ] || skip "no Windows build at ${DIDO_EXE:-(unset)}: run scripts/build"
command -v wine >/dev/null || skip "wine is not installed"
command -v wineserver >/dev/null || skip "wineserver is not installed"

# --- The user that runs Wine ------------------------------------------------

if [ "$(id -u)" -eq 0 ]; then
    wine_uid=$(id -u nobody)
    wine_gid=$(id -g nobody)
    as_wine_user() { setpriv --reuid="$wine_uid" --regid="$wine_gid" --clear-groups -- "$@"; }
else
    wine_uid=$(id -u)
    as_wine_user() { "$@"; }
fi

# --- The work area ------------------------------------------------------------

# The work area lies in the build tree unless the Wine user cannot reach it
# there (a build tree below a private home directory); then in a fresh
# temporary directory that cleanup removes.
choose_work_area() {
    # A temporary work area that an interrupted run left behind.
    local old
    old=$(cat "$pointer" 2>/dev/null)
    if [[ "$old" == */dido-wine.* ]]; then
        chmod -R u+rwX "$old" 2>/dev/null
        rm -rf "$old"
    fi
    mkdir -p "$in_build_tree"
    chown "$wine_uid" "$in_build_tree"
    if as_wine_user test -w "$in_build_tree" -a -x "$in_build_tree"; then
        work=$in_build_tree
    else
        work=$(mktemp -d "${TMPDIR:-/tmp}/dido-wine.XXXXXX")
        chmod 755 "$work"
        chown "$wine_uid" "$work"
    fi
    echo "$work" >"$pointer"
}

if [ "$case_name" = setup ]; then
    choose_work_area
else
    [ -f "$pointer" ] || { echo "FAIL: no work area; the setup did not run"; exit 1; }
    work=$(cat "$pointer")
fi

# Wine takes its ANSI code page and the encoding of Linux names from the
# locale: in C.UTF-8 they are 1252, which the expected texts of names outside
# it are written in, and UTF-8.
export LC_ALL=C.UTF-8
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=d"
export HOME="$work"
unset DISPLAY WAYLAND_DISPLAY
drive_c="$WINEPREFIX/drive_c"
base="$drive_c/dido"  # C:\dido
stderr_log="$work/wine-stderr.log"

# --- Running and comparing ----------------------------------------------------

failed=0
output="$work/$case_name.out"
expected="$work/$case_name.expected"
rc=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# run_in DIR ARGS...: dido.exe with ARGS, started in the Linux directory DIR;
# standard output goes to $output, the exit code to $rc.
run_in() {
    local dir=$1
    shift
    rc=0
    (cd "$dir" && as_wine_user timeout 120 wine "$work/dido.exe" "$@") >"$output" 2>>"$stderr_log" </dev/null || rc=$?
}

run() { run_in "$base" "$@"; }

# Expected report lines, each ended by CR LF.
lines() { printf '%s\r\n' "$@"; }

banner() {
    lines "" "DIDO version 1.0" "Copyright (c) 2026 the DIDO developers" \
        "This program lists files with alternate data streams (ADS)" "Use DIDO on your own risk!"
}

usage() {
    lines "" \
        "Usage: DIDO [Directory] [/S] [/D] [/A] [/Xname]" \
        "  Directory: directory to scan, current if ommitted" \
        "  /S     include Subdirectories" \
        "  /D     Debug DIDO ;-)" \
        "  /V     Verbose error reports" \
        "  /A     give a summary of All bytes used in the scanned directories" \
        "         (All files and directories are considered as uncompressed" \
        "         and all security decriptions are skipped" \
        "         for calculating this number!)" \
        "  /Xname eXclude any ADS \"name\"" \
        "  /Pfile read Parameters from \"file\"" \
        "  /J     the report as JSON Lines, one object per line" \
        "  /H     with /J: the SHA-256 of each stream's data (Hash)"
}

# heading TARGET [with]: the heading of a scan of TARGET, with /S when the
# second argument is given.
heading() {
    local scanning="Scanning directory $1"
    [ $# -gt 1 ] && scanning+=" with subdirectories"
    lines "" "$scanning" "" "      size  ADS in file" "----------  ---------------------------------"
}

nothing_listed() { lines "" "         0 bytes in 0 ADS listed"; }

error_warning() { lines "" "The following summary might be incorrect because there was at least one error!"; }

# The error lines of a directory (its path ends in a backslash) or a file
# whose streams Wine cannot list.
unlisted() {
    local path
    for path in "$@"; do
        if [[ "$path" == *'\' ]]; then
            lines "Error 50 opening $path"
        else
            lines "Error 1 opening $path"
        fi
    done
}

# The end of a report whose entries all gave error lines.
nothing_but_errors() {
    error_warning
    nothing_listed
}

# expect_output WHAT: compares $output with the expected text on stdin.
expect_output() {
    cat >"$expected"
    if ! cmp -s "$expected" "$output"; then
        fail "$1: the output differs from the expected text (- expected, + actual; ^M is CR):"
        diff -u --label expected --label actual <(cat -A "$expected") <(cat -A "$output")
    fi
}

expect_rc() {
    [ "$rc" = "$2" ] || fail "$1: exit code $rc, expected $2"
}

# --- Cases ----------------------------------------------------------------------

setup() {
    # A prefix left by an earlier run is kept (it takes seconds to make) if
    # the Wine user owns it.
    if [ -d "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" != "$wine_uid" ]; then
        rm -rf "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "setup: making the Wine prefix $WINEPREFIX"
        as_wine_user timeout 240 wineboot --init >>"$stderr_log" 2>&1 </dev/null
        as_wine_user wineserver --wait >>"$stderr_log" 2>&1
        [ -f "$WINEPREFIX/system.reg" ] || { echo "FAIL: Wine could not make its prefix; see $stderr_log"; exit 1; }
    fi

    cp "$DIDO_EXE" "$work/dido.exe"
    chown "$wine_uid" "$work/dido.exe"
    # The core on the in-memory volume, built beside the program.
    local tool
    for tool in deep_walk stream_hash; do
        if [ -f "$(dirname "$DIDO_EXE")/$tool.exe" ]; then
            cp "$(dirname "$DIDO_EXE")/$tool.exe" "$work/$tool.exe"
            chown "$wine_uid" "$work/$tool.exe"
        fi
    done

    # The trees to scan, made afresh (chmod first: a tree left by an earlier
    # run holds closed entries).
    [ -d "$base" ] && chmod -R u+rwX "$base"
    rm -rf "$base"
    mkdir -p "$base/tree/b dir/d" "$base/denied/locked" "$base/two words" "$base/odd" "$base/Łódź" "$base/Lódz"
    touch "$base/tree/.f" "$base/tree/a.txt" "$base/tree/b dir/c.txt" "$base/tree/b dir/d/e.txt" \
        "$base/denied/open.txt" "$base/denied/secret" \
        "$base/odd/plain.txt" "$base/odd/what?.txt" "$base/odd/zz.txt" \
        "$base/Łódź/in-lodz.txt" "$base/Lódz/in-other.txt"
    printf '%s\r\n' '/s' '' 'C:\dido\two words' >"$base/crlf.txt"
    printf '%s\n' '/S' 'C:\dido\two words' >"$base/lf-only.txt"
    chown -R "$wine_uid" "$base"
    chmod 000 "$base/denied/secret" "$base/denied/locked"
    echo "setup: work area $work, Wine prefix owned by uid $wine_uid"
}

cleanup() {
    as_wine_user wineserver --kill >/dev/null 2>&1
    if [[ "$work" == */dido-wine.* ]]; then
        chmod -R u+rwX "$work" 2>/dev/null
        rm -rf "$work"
    fi
    rm -f "$pointer"
}

# "/?": the banner and the usage text, exit code 0.
case_usage() {
    run '/?'
    { banner; usage; } | expect_output "/?"
    expect_rc "/?" 0
}

# The native build prints the very same bytes for "/?", and behind them how
# a Linux path that begins like an option is read.
case_same_usage_native() {
    run '/?'
    local windows="$work/windows.out"
    mv "$output" "$windows"
    rc=0
    "$DIDO_NATIVE" '/?' >"$output" </dev/null || rc=$?
    expect_rc "native /?" 0
    local notes="$work/notes.txt"
    lines "  On Linux a Directory that begins like an option (/srv/share, /var/log," \
        "  /sys) is that directory when it holds a second \"/\" or names one that" \
        "  exists; an option spelled as above (/S, /Sub, /Subdirectories) stays" \
        "  an option, and /P and /X take the rest as their value." >"$notes"
    cmp -s <(cat "$windows" "$notes") "$output" || fail "the native /? is not the Windows one and the Linux notes:
$(diff -u --label dido.exe --label dido <(cat -A "$windows" "$notes") <(cat -A "$output"))"
    { banner; usage; cat "$notes"; } | expect_output "native /?"
}

# A directory that does not exist: one message, no heading, exit code 0.
case_missing_directory() {
    run 'C:\dido\nosuch'
    { banner; lines 'Could not find directory C:\dido\nosuch'; } | expect_output "missing directory"
    expect_rc "missing directory" 0
}

# Bad parameters: every one prints its message in the order given; the run
# then stops before the heading.
case_bad_parameters() {
    run 'C:\dido\nosuch' '/?' '/?x' 'C:\dido\tree' 'C:\dido\two words' '/PC:\dido\missing.txt' '/PC:\dido\tree' \
        '/PC:\dido\*.txt' '/PC:\dido\crlf.tx?'
    {
        banner
        lines 'Could not find directory C:\dido\nosuch'
        usage
        lines 'Could not find directory /?x' \
            'Too much parameters, for help type DIDO /?' \
            'Could not open parameter file C:\dido\missing.txt' \
            'Could not open parameter file C:\dido\tree' \
            'Could not open parameter file C:\dido\*.txt' \
            'Could not open parameter file C:\dido\crlf.tx?'
    } | expect_output "bad parameters"
    expect_rc "bad parameters" 0
}

# Parameter files: CR LF lines are parameters each (the empty one skipped, the
# one with a space kept whole); lines ended by LF alone are one parameter, of
# which only its leading option counts, so the current directory is scanned.
case_parameter_files() {
    run '/pcrlf.txt'
    { banner; heading 'C:\dido\two words\' with; unlisted 'C:\dido\two words\'; nothing_but_errors; } |
        expect_output "CR LF parameter file"
    expect_rc "CR LF parameter file" 0

    run_in "$base/tree" '/PC:\dido\lf-only.txt'
    {
        banner
        heading 'C:\dido\tree\' with
        unlisted 'C:\dido\tree\' 'C:\dido\tree\.f' 'C:\dido\tree\a.txt' 'C:\dido\tree\b dir\' \
            'C:\dido\tree\b dir\c.txt' 'C:\dido\tree\b dir\d\' 'C:\dido\tree\b dir\d\e.txt'
        nothing_but_errors
    } | expect_output "LF-only parameter file"
    expect_rc "LF-only parameter file" 0
}

# The heading: a relative directory resolved, /S, and a drive's root.
case_heading() {
    local top=('C:\dido\tree\' 'C:\dido\tree\.f' 'C:\dido\tree\a.txt' 'C:\dido\tree\b dir\')
    run 'tree'
    { banner; heading 'C:\dido\tree\'; unlisted "${top[@]}"; nothing_but_errors; } | expect_output "relative directory"
    expect_rc "relative directory" 0

    run 'C:\dido\tree' '/S'
    {
        banner
        heading 'C:\dido\tree\' with
        unlisted "${top[@]}" 'C:\dido\tree\b dir\c.txt' 'C:\dido\tree\b dir\d\' 'C:\dido\tree\b dir\d\e.txt'
        nothing_but_errors
    } | expect_output "/S"
    expect_rc "/S" 0

    # On Windows a parameter that begins with an option's letters is that
    # option, a second slash or not.
    local windows_s="$work/windows_s.out"
    cp "$output" "$windows_s"
    run 'C:\dido\tree' '/srv/share'
    cmp -s "$windows_s" "$output" || fail "/srv/share is not /S on Windows:
$(diff -u <(cat -A "$windows_s") <(cat -A "$output"))"

    # The root's entries are what the prefix holds, in Wine's order (letters
    # compared without regard to case).
    local entry root=('C:\')
    while IFS= read -r entry; do
        if [ -d "$drive_c/$entry" ]; then root+=('C:\'"$entry"'\'); else root+=('C:\'"$entry"); fi
    done < <(ls -A "$drive_c" | LC_ALL=C sort -f)
    run 'C:\'
    { banner; heading 'C:\'; unlisted "${root[@]}"; nothing_but_errors; } | expect_output "drive root"
    expect_rc "drive root" 0
}

# The walk under /D: every directory and file is visited in pre-order, the
# dot-file included, with its long path; without /S nothing below the target's
# own entries.
case_walk() {
    run 'C:\dido\tree' '/S' '/D'
    {
        banner
        heading 'C:\dido\tree\' with
        local path
        for path in 'C:\dido\tree\' 'C:\dido\tree\.f' 'C:\dido\tree\a.txt' 'C:\dido\tree\b dir\' \
            'C:\dido\tree\b dir\c.txt' 'C:\dido\tree\b dir\d\' 'C:\dido\tree\b dir\d\e.txt'; do
            lines "Checking \\\\?\\$path"
            unlisted "$path"
        done
        nothing_but_errors
    } | expect_output "/S /D"
    expect_rc "/S /D" 0

    run 'C:\dido\tree' '/D'
    {
        banner
        heading 'C:\dido\tree\'
        local path
        for path in 'C:\dido\tree\' 'C:\dido\tree\.f' 'C:\dido\tree\a.txt' 'C:\dido\tree\b dir\'; do
            lines "Checking \\\\?\\$path"
            unlisted "$path"
        done
        nothing_but_errors
    } | expect_output "/D"
    expect_rc "/D" 0
}

# A directory and a file that the user may not open: an error line each (the
# directory with its display path, the file with its path; under /S the
# directory's search too, with its pattern), the walk goes on, and the summary
# warns. /V adds Wine's texts.
case_access_denied() {
    as_wine_user test -r "$base/denied/secret" && skip "the Wine user can read a file of mode 000"
    run 'C:\dido\denied' '/S'
    {
        banner
        heading 'C:\dido\denied\' with
        unlisted 'C:\dido\denied\'
        lines 'Error 5 opening C:\dido\denied\locked\' 'Error 5 opening C:\dido\denied\locked\*'
        unlisted 'C:\dido\denied\open.txt'
        lines 'Error 5 opening C:\dido\denied\secret'
        nothing_but_errors
    } | expect_output "access denied"
    expect_rc "access denied" 0

    run 'C:\dido\denied' '/V'
    {
        banner
        heading 'C:\dido\denied\'
        lines 'Error 50 opening C:\dido\denied\: Request not supported' \
            'Error 5 opening C:\dido\denied\locked\: Access denied' \
            'Error 1 opening C:\dido\denied\open.txt: Invalid function' \
            'Error 5 opening C:\dido\denied\secret: Access denied'
        nothing_but_errors
    } | expect_output "access denied /V"
    expect_rc "access denied /V" 0
}

# A Linux name that no Windows name can hold cannot be opened (code 123); the
# walk goes on with the next entry.
case_invalid_name() {
    run 'C:\dido\odd' '/V' '/D'
    {
        banner
        heading 'C:\dido\odd\'
        lines 'Checking \\?\C:\dido\odd\' \
            'Error 50 opening C:\dido\odd\: Request not supported' \
            'Checking \\?\C:\dido\odd\plain.txt' \
            'Error 1 opening C:\dido\odd\plain.txt: Invalid function' \
            'Checking \\?\C:\dido\odd\what?.txt' \
            'Error 123 opening C:\dido\odd\what?.txt: Invalid name' \
            'Checking \\?\C:\dido\odd\zz.txt' \
            'Error 1 opening C:\dido\odd\zz.txt: Invalid function'
        nothing_but_errors
    } | expect_output "invalid name"
    expect_rc "invalid name" 0
}

# A directory whose name code page 1252 lacks (Łódź) is scanned, as the
# current directory and as the parameter, and not the directory its 8-bit
# form names (Lódz, which sits beside it); both print as that 8-bit form.
case_wide_target() {
    local shown=$'C:\\dido\\L\xf3dz\\'
    # walked FILE: the report of a /D scan that checks the one file FILE.
    walked() {
        banner
        heading "$shown"
        lines "Checking \\\\?\\$shown"
        unlisted "$shown"
        lines "Checking \\\\?\\$shown$1"
        unlisted "$shown$1"
        nothing_but_errors
    }
    local params
    for params in '' 'Łódź' 'C:\dido\Łódź'; do
        if [ -z "$params" ]; then run_in "$base/Łódź" /D; else run "$params" /D; fi
        walked in-lodz.txt | expect_output "Łódź named by '$params'"
        expect_rc "Łódź named by '$params'" 0
    done
    run 'Lódz' /D
    walked in-other.txt | expect_output "Lódz"
}

# free_bytes: what the disk of drive C: has free for the Wine user now.
free_bytes() {
    local available size
    read -r available size < <(stat -f -c '%a %S' "$base/tree")
    echo $((available * size))
}

# The summary under /A and /X: the exclusion lines in parameter order (an
# empty name included), the bytes used, and the disk in the two-line form.
# The free space moves while the test runs (other builds share the disk and
# may take and give back hundreds of megabytes within the run), so the printed
# figure is taken from the report after testing that it lies within 256 MiB
# of the figures measured before and after the run.
case_summary_all() {
    local total before after
    local blocks size
    read -r blocks size < <(stat -f -c '%b %S' "$base/tree")
    total=$((blocks * size))
    local slack=$((256 * 1048576)) form
    for form in with without; do
        local params=('C:\dido\tree' '/A' '/xZone.Identifier' '/X')
        [ "$form" = with ] && params+=('/S')
        before=$(free_bytes)
        run "${params[@]}"
        after=$(free_bytes)
        local free
        free=$(sed -n 's/^ *\([0-9]\+\) free bytes on this disk\r$/\1/p' "$output")
        if [ -z "$free" ]; then
            fail "/A $form /S: no free-bytes line"
        elif [ "$free" -lt $((before < after ? before - slack : after - slack)) ] ||
            [ "$free" -gt $((before > after ? before + slack : after + slack)) ]; then
            fail "/A $form /S: $free free bytes reported, measured $before before and $after after"
        fi
        local used='         0 bytes (uncompressed) used by C:\dido\tree\'
        {
            banner
            if [ "$form" = with ]; then
                heading 'C:\dido\tree\' with
                unlisted 'C:\dido\tree\' 'C:\dido\tree\.f' 'C:\dido\tree\a.txt' 'C:\dido\tree\b dir\' \
                    'C:\dido\tree\b dir\c.txt' 'C:\dido\tree\b dir\d\' 'C:\dido\tree\b dir\d\e.txt'
                used+=' and subdirectories'
            else
                heading 'C:\dido\tree\'
                unlisted 'C:\dido\tree\' 'C:\dido\tree\.f' 'C:\dido\tree\a.txt' 'C:\dido\tree\b dir\'
            fi
            nothing_but_errors
            lines "         0 bytes in 0 ADS with the name ZONE.IDENTIFIER skipped" \
                "         0 bytes in 0 ADS with the name  skipped" \
                "$used" \
                "" \
                "$(printf '%10d' "$total") total bytes on this disk" \
                "$(printf '%10d' "${free:-0}") free bytes on this disk" \
                ""
        } | expect_output "/A $form /S"
        expect_rc "/A $form /S" 0
    done
}

# The deepest tree a path can hold, walked by the 32-bit build of the walk on
# the in-memory volume (tests/wine/deep_walk.cpp): it prints "ok" when the
# report is whole, with no level lost for lack of memory.
case_deep_walk() {
    [ -f "$work/deep_walk.exe" ] || fail "no deep_walk.exe beside $DIDO_EXE: run scripts/build"
    rc=0
    (cd "$base" && as_wine_user timeout 120 wine "$work/deep_walk.exe") >"$output" 2>>"$stderr_log" </dev/null || rc=$?
    lines ok | expect_output "deepest tree"
    expect_rc "deepest tree" 0
}

# A stream's data read and hashed by the Windows backend
# (tests/wine/stream_hash.cpp): the real CreateFileW, ReadFile and CNG, bound
# at run time. Wine keeps no named streams, so the file's own data (no
# stream name) is what is hashed, against sha256sum; a named stream cannot
# be opened (2). Without bcrypt.dll the result says so.
case_stream_hash() {
    [ -f "$work/stream_hash.exe" ] || fail "no stream_hash.exe beside $DIDO_EXE: run scripts/build"
    head -c 3000001 /dev/zero | tr '\0' 'h' >"$base/hashed.bin"
    printf 'abc' >"$base/abc.txt"
    chown "$wine_uid" "$base/hashed.bin" "$base/abc.txt"
    hash_with() {
        (cd "$base" && as_wine_user env "$@") >"$output" 2>>"$stderr_log" </dev/null || fail "stream_hash.exe $*: exit code $?"
    }
    local file
    for file in hashed.bin abc.txt; do
        hash_with timeout 120 wine "$work/stream_hash.exe" "C:\\dido\\$file" ''
        printf '%s\n' "$(sha256sum <"$base/$file" | cut -d' ' -f1)" | expect_output "$file hashed"
    done
    # A stream's name follows its object's: a separator at the path's end is
    # dropped (only a root keeps it), so the file is what is read here.
    hash_with timeout 120 wine "$work/stream_hash.exe" 'C:\dido\abc.txt\' ''
    printf '%s\n' "$(sha256sum <"$base/abc.txt" | cut -d' ' -f1)" | expect_output "the separator before the stream's name"
    hash_with timeout 120 wine "$work/stream_hash.exe" 'C:\dido\abc.txt' ':x:$DATA'
    printf 'error 2\n' | expect_output "a named stream under Wine"
    hash_with WINEDLLOVERRIDES="$WINEDLLOVERRIDES;bcrypt=d" timeout 120 wine "$work/stream_hash.exe" 'C:\dido\abc.txt' ''
    printf 'BCryptOpenAlgorithmProvider is not available\n' | expect_output "without bcrypt.dll"
}

# A report that cannot be written ends the run with exit code 1, and its
# message goes to standard error too, ended by one CR LF.
case_full_output() {
    local params errors="$work/full_output.err"
    for params in '/?' 'C:\dido\tree'; do
        rc=0
        (cd "$base" && as_wine_user timeout 120 wine "$work/dido.exe" "$params") >/dev/full 2>"$errors" </dev/null || rc=$?
        cat "$errors" >>"$stderr_log"
        expect_rc "$params to /dev/full" 1
        grep -qx $'Error writing to standard output\r' "$errors" || fail "$params to /dev/full: no message on standard error"
        if grep -q $'\r\r' "$errors"; then fail "$params to /dev/full: the message ends in CR CR LF"; fi
    done
}

# The JSON Lines report (/J) agrees line for line with the text report of the
# same run (tests/report_agreement.py, the code page 1252's), and holds the
# names the code page lacks exactly, with no Linux path beside them.
case_json() {
    local checker
    checker="$(dirname "${BASH_SOURCE[0]}")/../report_agreement.py"
    python3 -c 'import jsonschema' 2>/dev/null || skip "needs python3-jsonschema"
    local params name
    for params in 'C:\dido\Łódź|/S /V /D' 'C:\dido\tree|/S /A' 'C:\dido\odd|/V' 'C:\dido\nowhere|/S' 'C:\dido\denied|/S /V'; do
        name="${params%%|*}"
        # shellcheck disable=SC2086
        run "$name" ${params#*|}
        cp "$output" "$work/json.txt"
        # shellcheck disable=SC2086
        run "$name" ${params#*|} /J
        expect_rc "$params /J" 0
        python3 "$checker" --codepage cp1252 --any-disk "$work/json.txt" "$output" || fail "$params: the JSON report does not agree with the text"
        if grep -q nativePath "$output"; then fail "$params: a Linux path in the Windows build's report"; fi
    done
    run 'C:\dido\Łódź' /J
    grep -qF '"path":"C:\\dido\\Łódź\\in-lodz.txt","code":1,' "$output" ||
        fail "Łódź: the JSON report does not hold the file's path exactly: $(cat "$output")"
}

case "$case_name" in
    setup) setup ;;
    cleanup) cleanup ;;
    *)
        declare -F "case_$case_name" >/dev/null || { echo "unknown case $case_name"; exit 2; }
        "case_$case_name"
        ;;
esac
exit $failed
