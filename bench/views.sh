#!/bin/bash
# Times the read-only views beside cat of the same bytes to the same place, in alternation,
# round by round (the order swapped every round), and prints each one's median and range, the
# ratio of the medians and the range of the rounds' ratios; then the peak memory of each view at
# three file sizes. The exit status is 1 when a goal is missed.
#   bench/views.sh [PATH-TO-AGENDUM]       (default: build/agendum of this checkout)
# BENCH_BIG: records (default 1000000). BENCH_ROUNDS: rounds (default 11). BENCH_SIZES: record
# counts of the memory rows (default "10000 100000 1000000"). BENCH_DIR: where the files go
# (default: a new folder at the top of the checkout, removed at the end).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
agendum=$(realpath "${1:-$here/../build/agendum}")
[ -x "$agendum" ] || { echo "$0: no program at $agendum (build it first)" >&2; exit 2; }
for tool in /usr/bin/time awk; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (apt-get install -y time gawk)" >&2; exit 2; }
done
big=${BENCH_BIG:-1000000}
rounds=${BENCH_ROUNDS:-11}
sizes=${BENCH_SIZES:-10000 100000 1000000}
workFolder .bench-views
echo "program: $agendum"
echo "files:   $work"
"$here/generate.sh" "$big" mixed MIXED.TXT
"$agendum" --upcoming=366 MIXED.TXT > UPCOMING.OUT
"$agendum" --ics MIXED.TXT > CALENDAR.OUT
echo "records: $big; --upcoming=366 prints $(wc -l < UPCOMING.OUT) lines ($(wc -c < UPCOMING.OUT) bytes)," \
     "--ics $(wc -c < CALENDAR.OUT) bytes"

# Seconds that one run takes, its output read by cat through a pipe as a terminal or a pager would.
seconds() {
    local start=$EPOCHREALTIME
    "$@" | cat > /dev/null
    local end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
missed=
# pair NAME GOAL VIEW-COMMAND... -- BASELINE-COMMAND...
pair() {
    local name=$1 goal=$2; shift 2
    local view=() base=()
    while [ "$1" != -- ]; do view+=("$1"); shift; done
    shift; base=("$@")
    "${view[@]}" > /dev/null; "${base[@]}" > /dev/null  # warm the page cache
    : > view.times; : > base.times; : > ratio.times
    for round in $(seq "$rounds"); do
        if [ $((round % 2)) = 1 ]; then v=$(seconds "${view[@]}"); b=$(seconds "${base[@]}")
        else b=$(seconds "${base[@]}"); v=$(seconds "${view[@]}"); fi
        echo "$v" >> view.times; echo "$b" >> base.times
        awk -v v="$v" -v b="$b" 'BEGIN { printf "%.4f\n", v / b }' >> ratio.times
    done
    read -r vm vlo vhi < <(spread < view.times)
    read -r bm blo bhi < <(spread < base.times)
    read -r rm rlo rhi < <(spread < ratio.times)
    local ratio; ratio=$(awk -v v="$vm" -v b="$bm" 'BEGIN { printf "%.2f", v / b }')
    printf '%-30s %8s ms [%s-%s]  %8s ms [%s-%s]  %5s (rounds %.2f-%.2f)\n' "$name" "$(ms "$vm")" "$(ms "$vlo")" \
        "$(ms "$vhi")" "$(ms "$bm")" "$(ms "$blo")" "$(ms "$bhi")" "$ratio" "$rlo" "$rhi"
    if awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r <= g) }'; then echo "  goal met:    $name at most $goal times"
    else echo "  goal MISSED: $name at most $goal times"; missed=yes; fi
}

echo
printf '%-30s %-26s %-26s %s\n' "median [range] of $rounds" "view" "baseline" "ratio of medians"
pair "--upcoming=1 / cat of file" 1.5 "$agendum" --upcoming=1 MIXED.TXT -- cat MIXED.TXT
pair "--upcoming=366 / cat of out" 3 "$agendum" --upcoming=366 MIXED.TXT -- cat UPCOMING.OUT
pair "--ics / cat of its output" 3 "$agendum" --ics MIXED.TXT -- cat CALENDAR.OUT

# Peak resident memory (GNU time's %M, KiB) of each view by the number of records.
echo
printf '%-16s' "peak KiB of"; for size in $sizes; do printf '%12s' "$size"; done; echo
for view in --upcoming=1 --upcoming=366 --ics --check; do
    printf '%-16s' "$view"
    for size in $sizes; do
        [ -f "M$size.TXT" ] || "$here/generate.sh" "$size" mixed "M$size.TXT"
        /usr/bin/time -f %M -o peak "$agendum" "$view" "M$size.TXT" > /dev/null || true
        printf '%12s' "$(cat peak)"
    done
    echo
done
[ -z "$missed" ]
