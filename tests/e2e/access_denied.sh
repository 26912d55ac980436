#!/usr/bin/env bash
# build/dido /S /V where the user may not open a file and a directory: an
# error line for the file, two for the directory (its streams and its search),
# with the system's text, the walk goes on, and the summary warns. Root may open everything, so as root the scan runs as nobody.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

make_workdir
chmod 755 "$work"
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir "$tree"
printf 'readable' >"$tree/open.txt"
samba_stream "$tree/open.txt" s "ok"
printf 'secret' >"$tree/secret.txt"
samba_stream "$tree/secret.txt" hidden "not listed"
mkdir "$tree/closed"
samba_stream "$tree/closed" c "not listed"
printf 'x' >"$tree/closed/inner.txt"
samba_stream "$tree/closed/inner.txt" i "not listed"
# The program where an unprivileged user may run it.
cp "$DIDO" "$work/dido"

as_nobody
if [ "$(id -u)" -eq 0 ]; then
    chmod 600 "$tree/secret.txt"
    chmod 700 "$tree/closed"
else
    chmod 000 "$tree/secret.txt" "$tree/closed"
    on_exit "chmod 755 '$tree/closed'"
fi

{
    banner
    heading "$T\\" with
    names="$(entries "$tree")"
    while IFS= read -r name; do
        case "$name" in
            open.txt) printf '%s  %s\r\n' "$(ten_wide 2)" "$T\\open.txt:s" ;;
            secret.txt) printf 'Error 5 opening %s: Access is denied\r\n' "$T\\secret.txt" ;;
            # Its streams cannot be read, nor its entries listed.
            closed) printf 'Error 5 opening %s: Access is denied\r\n' "$T\\closed\\" "$T\\closed\\*" ;;
        esac
    done <<<"$names"
    printf '\r\nThe following summary might be incorrect because there was at least one error!\r\n'
    printf '\r\n%s bytes in 1 ADS listed\r\n' "$(ten_wide 2)"
} >"$work/expected"
(cd "$work" && timeout 60 "${as_user[@]}" ./dido "$T" /S /V >"$work/out")
expect_report "access denied as an unprivileged user" "$work/expected" "$work/out"
