#!/bin/sh
# Measures the program beside the work it cannot avoid, with public tools, and prints the
# medians, each ratio and whether its goal is met; the exit status is 1 when a goal is missed.
#   bench/run.sh [PATH-TO-AGENDUM]        (default: build/agendum of this checkout)
# BENCH_DIR: where the files go (default: a new folder beside the repo's files, removed at the
# end; it must be on a real disk, or every fsync costs nothing). BENCH_BIG: records of the
# start-up, due and listing runs (default 1000000). BENCH_SIZES: record counts of the flat-memory
# check (default "10000 100000 1000000"). BENCH_LONG: bytes of the long message (default 100000000).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
agendum=$(realpath "${1:-$here/../build/agendum}")
[ -x "$agendum" ] || { echo "$0: no program at $agendum (build it first)" >&2; exit 2; }
for tool in hyperfine /usr/bin/time awk cc c++; do
    command -v "$tool" >/dev/null ||
        { echo "$0: $tool is missing (apt-get install -y hyperfine time gcc g++)" >&2; exit 2; }
done
big=${BENCH_BIG:-1000000}
sizes=${BENCH_SIZES:-10000 100000 1000000}
long=${BENCH_LONG:-100000000}
if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR; mkdir -p "$work"
else
    # Not under /tmp, which is often a tmpfs: there fsync returns at once and the rewrite's
    # baselines would measure nothing of the disk.
    work=$(mktemp -d "$here/../.bench-XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
cd "$work"
echo "program: $agendum"
echo "files:   $work ($(df -P . | awk 'NR == 2 { print $1 }'), $(stat -f -c %T .))"
cc -O2 -o floor "$here/floor.c"
c++ -O2 -o hello "$here/hello.cpp"

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
field() { awk -F, -v row="$2" -v column="$3" 'NR == row + 1 { print $column }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
row() { printf '%-44s %12s %12s %7s\n' "$1" "$2" "$3" "$4"; }
compare() {  # compare NAME CSV ROW BASE-ROW: the median of command ROW of CSV against BASE-ROW's
    row "$1" "$(ms "$(field "$2" "$3" 4)")" "$(ms "$(field "$2" "$4" 4)")" \
        "$(ratio "$(field "$2" "$3" 4)" "$(field "$2" "$4" 4)")"
}
# hyperfine's own report and warnings go to bench.log in the work folder.
bench() { hyperfine --warmup 3 --min-runs 10 "$@" >>bench.log 2>&1; }
missed=
goal() {  # goal WHAT VALUE LIMIT: met when VALUE is at most LIMIT
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then echo "  goal met:    $1 ($2 <= $3)"
    else echo "  goal MISSED: $1 ($2 > $3)"; missed=yes; fi
}
unchanged() { cmp -s "$1" "$2" || { echo "$0: $1 changed during the run" >&2; exit 1; }; }
# The difference of two commands' medians against a third's, from three CSV rows.
passAlone() {  # passAlone NAME WITH-CSV WITHOUT-CSV BASE-CSV (the base is the row after the first)
    with=$(field "$2" 1 4) without=$(field "$3" 1 4) base=$(field "$4" 2 4)
    alone=$(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.6f", a - b }')
    row "$1" "$(ms "$alone")" "$(ms "$base")" "$(ratio "$alone" "$base")"
}

echo
row "median of" "agendum" "baseline" "ratio"

# Start-up with its durable rewrite, against (a) the same file work by cat, sync and mv, and
# (b) the floor: one read, both files written, one fsync, one rename.
"$here/generate.sh" "$big" mixed MIXED.ORIG
cp MIXED.ORIG MIXED.TXT
bench --export-csv start.csv \
    "printf c | $agendum 7 1 X MIXED.TXT" \
    "cat MIXED.TXT > {temp}.{x} && cat {temp}.{x} > MIXED.TXT.new && sync MIXED.TXT.new && mv MIXED.TXT.new MIXED.TXT" \
    "./floor MIXED.TXT {temp}.{x}"
unchanged MIXED.TXT MIXED.ORIG
startCat=$(ratio "$(field start.csv 1 4)" "$(field start.csv 2 4)")
startFloor=$(ratio "$(field start.csv 1 4)" "$(field start.csv 3 4)")
row "start-up, $big records / (a) cat, sync, mv" "$(ms "$(field start.csv 1 4)")" "$(ms "$(field start.csv 2 4)")" "$startCat"
row "  the same / (b) the floor" "" "$(ms "$(field start.csv 3 4)")" "$startFloor"
goal "start-up against (a)" "$startCat" 1.2
goal "start-up against (b)" "$startFloor" 1.5

# The listing pass alone: keys d and c against c alone, on the same file, output to a pipe;
# against cat of the listing's screen text through the same pipe.
"$agendum" 7 1 X MIXED.TXT < /dev/null > /dev/null
printf dc > keys.list
"$agendum" 7 1 X MIXED.TXT < keys.list > listing.screen
bench --output=pipe --export-csv list.csv "printf dc | $agendum 7 1 X MIXED.TXT" "cat listing.screen"
bench --output=pipe --export-csv nolist.csv "printf c | $agendum 7 1 X MIXED.TXT" "cat listing.screen"
unchanged MIXED.TXT MIXED.ORIG
passAlone "listing pass alone, $big records / cat" list.csv nolist.csv list.csv
goal "listing pass against cat" "$(ratio "$alone" "$base")" 3

# The printing of the due lines alone: every record due, against the same file with the kinds
# in lower case (the same bytes read and copied, nothing due); against cat of the due text.
"$here/generate.sh" "$big" daily DAILY.ORIG
"$here/generate.sh" "$big" quiet QUIET.ORIG
cp DAILY.ORIG DAILY.TXT
cp QUIET.ORIG QUIET.TXT
"$agendum" 7 1 X DAILY.TXT < /dev/null > due.screen
bench --output=pipe --export-csv due.csv "printf c | $agendum 7 1 X DAILY.TXT" "cat due.screen"
bench --output=pipe --export-csv quiet.csv "printf c | $agendum 7 1 X QUIET.TXT" "cat due.screen"
unchanged DAILY.TXT DAILY.ORIG
unchanged QUIET.TXT QUIET.ORIG
passAlone "$big due lines printed alone / cat" due.csv quiet.csv due.csv
goal "due lines against cat" "$(ratio "$alone" "$base")" 3

# Start-up to the menu on an empty file against a C++ hello.
: > EMPTY.TXT
bench -N --export-csv empty.csv "$agendum 7 1 X EMPTY.TXT" ./hello /bin/true
compare "start-up on an empty file / C++ hello" empty.csv 1 2
row "  /bin/true" "" "$(ms "$(field empty.csv 3 4)")" ""
goal "start-up above the C++ hello, ms" \
    "$(awk -v a="$(field empty.csv 1 4)" -v b="$(field empty.csv 2 4)" 'BEGIN { printf "%.2f", (a - b) * 1000 }')" 1

echo
echo "peak memory (maximum resident set)"
peak() { /usr/bin/time -f %M "$agendum" 7 1 X "$1" 2>&1 >/dev/null </dev/null | tail -n 1; }
"$here/generate.sh" "$long" long LONG.TXT
kib=$(peak LONG.TXT)
times=$(awk -v k="$kib" -v b="$long" 'BEGIN { printf "%.2f", k * 1024 / b }')
printf '  one message of %s bytes: %s KiB, %s times the line\n' "$long" "$kib" "$times"
goal "peak memory against the long line" "$times" 1.5
first=
for n in $sizes; do
    [ -f "MIXED$n.TXT" ] || "$here/generate.sh" "$n" mixed "MIXED$n.TXT"
    kib=$(peak "MIXED$n.TXT")
    [ -n "$first" ] || first=$kib
    printf '  %8s records  %6s KiB   %+5d KiB against %s records\n' "$n" "$kib" $((kib - first)) "${sizes%% *}"
done
goal "peak memory growth from ${sizes%% *} to $n records, KiB" $((kib - first)) 1024

echo
echo "processor time while waiting at the menu for 5 s (empty file, keys on a silent fifo)"
rm -f keys.fifo
mkfifo keys.fifo
"$agendum" 7 1 X EMPTY.TXT < keys.fifo > /dev/null &
pid=$!
exec 3> keys.fifo
sleep 1  # start-up is over well before this
# Field 1 of schedstat is the time on a processor in nanoseconds, summed over the threads.
cpuNs() { cat /proc/"$pid"/task/*/schedstat | awk '{ total += $1 } END { printf "%d", total }'; }
before=$(cpuNs)
sleep 5
after=$(cpuNs)
exec 3>&-
wait "$pid"
share=$(awk -v ns=$((after - before)) 'BEGIN { printf "%.4f", ns / 5e9 * 100 }')
printf '  %.3f ms in 5 s: %s %% of one core\n' "$(awk -v ns=$((after - before)) 'BEGIN { print ns / 1e6 }')" "$share"
goal "processor share while waiting at the menu, %" "$share" 1
[ -z "$missed" ]
