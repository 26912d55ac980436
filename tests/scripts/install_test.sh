#!/usr/bin/env bash
# Every script that needs packages installs the missing ones: scripts/build
# (which also runs alone), scripts/test and scripts/demo, on a machine where
# nothing is installed yet. The package tools are stand-ins that log their
# calls; cmake stands in too and fails, so that each script ends right after
# its installation.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
mkdir "$work/bin"
stand_in() {
    printf '#!/bin/bash\n%s\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}
# A package is installed once an install line of the log names it.
stand_in dpkg-query 'for package; do :; done
while read -r -a words; do
    [ "${words[*]:0:2}" = "apt-get install" ] || continue
    for word in "${words[@]}"; do [ "$word" = "$package" ] && { echo installed; exit; }; done
done <"'"$log"'"
echo not-installed'
stand_in dpkg 'echo "dpkg $*" >>"'"$log"'"'
stand_in apt-get 'echo "apt-get $*" >>"'"$log"'"'
stand_in sudo '"$@"'
stand_in id 'echo 1000'
stand_in cmake 'exit 3'

failed=0
# expect SCRIPT LINE...: the script installs, in this order, what the lines say.
expect() {
    local script=$1
    shift
    : >"$log"
    (cd "$root" && PATH="$work/bin:$PATH" "scripts/$script" >/dev/null 2>&1)
    local expected
    expected="$(printf '%s\n' "$@")"
    if [ "$(cat "$log")" != "$expected" ]; then
        echo "FAIL: scripts/$script installed, expected:"
        echo "$expected"
        echo "got:"
        cat "$log"
        failed=1
    else
        echo "ok: scripts/$script"
    fi
}

build_packages='cmake make g++ pkg-config libgtest-dev libtsk-dev libssl-dev nlohmann-json3-dev g++-mingw-w64-i686 file'
install='apt-get install -y -q --no-install-recommends'
expect build 'apt-get update -q' "$install $build_packages"
expect test 'dpkg --print-foreign-architectures' 'dpkg --add-architecture i386' 'apt-get update -q' \
    "$install $(sed -n 's/^packages=(\(.*\))$/\1/p' "$root/scripts/test")"
expect demo 'apt-get update -q' "$install $(sed -n 's/^packages=(\(.*\))$/\1/p' "$root/scripts/demo")"
exit $failed
