#!/bin/sh
# Measures the program beside public tools in one run and prints the figures and ratios.
#   bench/run.sh [PATH-TO-AGENDUM]        (default: build/agendum of this checkout)
# BENCH_DIR: where the reminder files go (default: a new folder under /tmp; it must be a real
# disk for the fsync to count). BENCH_SIZES: record counts of the daily pass (default
# "10000 100000 1000000"). BENCH_BIG: records of the due and listing runs (default 1000000).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
agendum=$(realpath "${1:-$here/../build/agendum}")
[ -x "$agendum" ] || { echo "$0: no program at $agendum (build it first)" >&2; exit 2; }
for tool in hyperfine /usr/bin/time awk; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (apt-get install -y hyperfine time)" >&2; exit 2; }
done
sizes=${BENCH_SIZES:-10000 100000 1000000}
big=${BENCH_BIG:-1000000}
if [ -n "${BENCH_DIR:-}" ]; then work=$BENCH_DIR; mkdir -p "$work"; else work=$(mktemp -d); fi
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work"
echo "program: $agendum"
echo "files:   $work ($(df -P . | awk 'NR == 2 { print $1 }'))"

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
field() { awk -F, -v row="$2" -v column="$3" 'NR == row + 1 { print $column }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
compare() {  # compare NAME CSV: the first command of CSV against the second
    printf '%-34s %12s %12s %7s   cpu %s user + %s sys\n' "$1" "$(ms "$(field "$2" 1 4)")" \
        "$(ms "$(field "$2" 2 4)")" "$(ratio "$(field "$2" 1 4)" "$(field "$2" 2 4)")" \
        "$(ms "$(field "$2" 1 5)")" "$(ms "$(field "$2" 1 6)")"
}
# hyperfine's own report and warnings go to bench.log in the work folder.
bench() { hyperfine --warmup 3 --min-runs 10 "$@" >>bench.log 2>&1; }
# The cp baseline does the daily pass's file work: the scratch file, then a copy beside the
# reminder file that is written to disk before it is renamed over it.
cpWork() { echo "cp $1 {temp}.{x} && dd if=$1 of=$1.new conv=fsync status=none && mv $1.new $1"; }
missed=
bar() {  # bar WHAT VALUE LIMIT: a bar is met when VALUE is below or at LIMIT
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then echo "  bar met:    $1 ($2 <= $3)"
    else echo "  bar MISSED: $1 ($2 > $3)"; missed=yes; fi
}
unchanged() { cmp -s "$1" "$2" || { echo "$0: $1 changed during the run" >&2; exit 1; }; }

echo
printf '%-34s %12s %12s %7s\n' "median of" "agendum" "baseline" "ratio"

: > EMPTY.TXT
bench -N --export-csv start.csv "$agendum 7 1 X EMPTY.TXT" /bin/true
compare "start-up to the menu / true" start.csv

for n in $sizes; do
    "$here/generate.sh" "$n" mixed "MIXED$n.ORIG"
    cp "MIXED$n.ORIG" "MIXED$n.TXT"
    bench --export-csv "daily$n.csv" "$agendum 7 1 X MIXED$n.TXT" "$(cpWork "MIXED$n.TXT")"
    unchanged "MIXED$n.TXT" "MIXED$n.ORIG"
    compare "daily pass $n / cp" "daily$n.csv"
    bar "daily pass of $n records against cp" "$(ratio "$(field "daily$n.csv" 1 4)" "$(field "daily$n.csv" 2 4)")" 1.5
done

"$here/generate.sh" "$big" daily DAILY.ORIG
cp DAILY.ORIG DAILY.TXT
"$agendum" 7 1 X DAILY.TXT < /dev/null > due.screen
bench --output=pipe --export-csv due.csv "$agendum 7 1 X DAILY.TXT" "cat due.screen"
unchanged DAILY.TXT DAILY.ORIG
compare "$big due to a pipe / cat" due.csv
bench --export-csv duework.csv "$agendum 7 1 X DAILY.TXT" "$(cpWork DAILY.TXT)"
compare "  the same, output to /dev/null / cp" duework.csv

[ -f "MIXED$big.ORIG" ] || "$here/generate.sh" "$big" mixed "MIXED$big.ORIG"
cp "MIXED$big.ORIG" LIST.TXT
printf 'dc' > keys.list
"$agendum" 7 1 X LIST.TXT < keys.list > listing.screen
bench --output=pipe --export-csv list.csv "$agendum 7 1 X LIST.TXT < keys.list" "cat listing.screen"
bench --output=pipe --export-csv nolist.csv "$agendum 7 1 X LIST.TXT" "cat listing.screen"
unchanged LIST.TXT "MIXED$big.ORIG"
compare "listing $big to a pipe / cat" list.csv
compare "  start-up and daily pass alone / cat" nolist.csv
awk -v with="$(field list.csv 1 4)" -v without="$(field nolist.csv 1 4)" -v cat="$(field list.csv 2 4)" \
    'BEGIN { printf "%-34s %9.2f ms %12s %7.2f\n", "  the listing pass alone / cat", (with - without) * 1000, "", (with - without) / cat }'

echo
echo "peak memory of the daily pass (maximum resident set, KiB)"
first=
for n in $sizes; do
    kib=$(/usr/bin/time -f %M "$agendum" 7 1 X "MIXED$n.TXT" 2>&1 >/dev/null </dev/null | tail -n 1)
    [ -n "$first" ] || first=$kib
    printf '  %8s records  %6s KiB   %+5d KiB against %s records\n' "$n" "$kib" $((kib - first)) "${sizes%% *}"
done
bar "peak memory growth from ${sizes%% *} to $n records, KiB" $((kib - first)) 1024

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
awk -v ns=$((after - before)) -v start="$before" -v share="$share" \
    'BEGIN { printf "  %.3f ms in 5 s: %s %% of one core (the start before it took %.3f ms)\n", ns / 1e6, share, start / 1e6 }'
bar "processor share while waiting at the menu, %" "$share" 1
[ -z "$missed" ]
