#!/usr/bin/env bash
# build/dido /S with its read-ahead gives the report of its sequential walk
# (an open-files limit under 512 turns the read-ahead off), byte for byte, on
# trees of uneven shapes: random nesting and fan-out, one directory of
# thousands of entries (several batches of a listing) with a few
# subdirectories, a deep narrow chain, and large directories among many
# empty ones; with /A too, on two processors and on all, several times over;
# and a top directory of several batches whose first subdirectory is in a
# later one.
# The sequential report itself holds every stream written.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
need_tools setfattr taskset
[ "$(nproc)" -ge 2 ] || skip "needs two processors for the read-ahead"

make_workdir
tree="$work/tree"
T="$(drive_path "$tree")"
mkdir "$tree"
RANDOM=4711  # the same trees on every run
count=0

# stream PATH: a stream of a random name and size on some entries.
stream() {
    samba_stream "$1" "s$RANDOM" "$(head -c $((RANDOM % 300)) /dev/zero | tr '\0' 'y')"
    count=$((count + 1))
}

# random/: directories below any made before, most files in a few of them.
dirs=("random")
mkdir "$tree/random"
for ((d = 1; d < 120; d++)); do
    if ((RANDOM % 2)); then parent="${dirs[-1]}"; else parent="${dirs[RANDOM % ${#dirs[@]}]}"; fi
    dirs+=("$parent/r$d")
    mkdir "$tree/$parent/r$d"
    ((RANDOM % 5 == 0)) && stream "$tree/$parent/r$d"
done
for ((f = 0; f < 1500; f++)); do
    pick=$((RANDOM % ${#dirs[@]}))
    pick=$((pick * pick / ${#dirs[@]} * pick / ${#dirs[@]}))
    : >"$tree/${dirs[pick]}/file-$f"
    ((f % 7 == 0)) && stream "$tree/${dirs[pick]}/file-$f"
done

# huge/: long names, so that its listing takes several reads.
mkdir "$tree/huge"
long="$(printf 'n%.0s' {1..120})"
for ((f = 0; f < 3000; f++)); do
    : >"$tree/huge/$long-$f"
    ((f % 40 == 0)) && stream "$tree/huge/$long-$f"
    if ((f % 1000 == 500)); then
        mkdir "$tree/huge/sub-$f"
        for g in 1 2 3; do : >"$tree/huge/sub-$f/g$g"; done
        stream "$tree/huge/sub-$f/g2"
    fi
done

# wide-top/: several listing reads, its one subdirectory well after the
# first; walked as the top too, where the walk first goes down from a later
# part of its listing than the first.
mkdir -p "$tree/wide-top/sub-0"
for ((f = 0; f < 2000; f++)); do : >"$tree/wide-top/$long-$f"; done
: >"$tree/wide-top/sub-0/inner"
stream "$tree/wide-top/sub-0/inner"
sub=0
until python3 -c 'import os, sys; names = [e.name for e in os.scandir(sys.argv[1])]; sys.exit(names.index(sys.argv[2]) < 600)' \
    "$tree/wide-top" "sub-$sub"; do
    mv "$tree/wide-top/sub-$sub" "$tree/wide-top/sub-$((sub + 1))"
    sub=$((sub + 1))
done

# chain/: one directory below the other, a few files beside each.
path="$tree/chain"
for ((level = 0; level < 150; level++)); do
    mkdir "$path"
    : >"$path/a" && : >"$path/z"
    ((level % 10 == 0)) && stream "$path/a"
    path="$path/d"
done

# mixed/: a few large directories among many empty ones.
mkdir "$tree/mixed"
for ((d = 0; d < 200; d++)); do
    mkdir "$tree/mixed/m$d"
    if ((d % 50 == 17)); then
        for ((f = 0; f < 600; f++)); do : >"$tree/mixed/m$d/f$f"; done
        stream "$tree/mixed/m$d/f$((RANDOM % 600))"
    fi
done

# report LIMIT CPUS [OPTION]: the report of $target under ulimit -n LIMIT
# on those processors; with /A less the disk's free space, which other
# processes change between two runs.
report() {
    (ulimit -n "$1" && exec taskset -c "$2" "$DIDO" "$target" /S ${3:+"$3"}) | sed '/ free bytes available on this disk /d'
}

last_cpu=$(($(nproc) - 1))
for target in "$T" "$T\\wide-top"; do
    for option in "" /A; do
        report 200 0-"$last_cpu" $option >"$work/sequential" || fail "sequential walk of $target $option: exit code"
        if [ "$target" = "$T" ]; then
            listed="$(tr -d '\r' <"$work/sequential" | sed -n 's/^ *[0-9]* bytes in \([0-9]*\) ADS listed$/\1/p')"
            [ "$listed" = "$count" ] || fail "sequential walk $option: $listed streams listed, $count written"
        fi
        for cpus in 0-1 0-"$last_cpu"; do
            for round in 1 2 3; do
                report 4096 "$cpus" $option >"$work/ahead" || fail "read-ahead of $target $option on $cpus: exit code"
                if ! cmp -s "$work/sequential" "$work/ahead"; then
                    diff "$work/sequential" "$work/ahead" | head -20 >&2
                    fail "read-ahead of $target $option on processors $cpus, round $round: the report differs from the sequential walk's"
                fi
            done
        done
        echo "ok: $target /S $option: the same report with and without the read-ahead"
    done
done
echo "ok: $count streams written, all listed"
