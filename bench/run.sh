#!/usr/bin/env bash
# Measures the program beside the work it cannot avoid, with public tools, and prints for each
# line the medians, the ratio taken round by round with its median and range, and whether its
# goal is met; the exit status is 1 when a goal is missed.
#   bench/run.sh [PATH-TO-AGENDUM]        (default: build/agendum of this checkout)
# The program and its baselines run in alternation, one run of each per round (the order turned
# round every other round), each start-up after an untimed restore of its file and a sync.
# Settings (all optional): BENCH_DIR, BENCH_ROUNDS, BENCH_STARTS, BENCH_BIG, BENCH_SIZES,
# BENCH_LONG; bench/README.md says what each one is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
agendum=$(realpath "${1:-$here/../build/agendum}")
[ -x "$agendum" ] || { echo "$0: no program at $agendum (build it first)" >&2; exit 2; }
for tool in hyperfine /usr/bin/time awk cc c++ valgrind; do
    command -v "$tool" >/dev/null ||
        { echo "$0: $tool is missing (apt-get install -y hyperfine time gcc g++ valgrind)" >&2; exit 2; }
done
rounds=${BENCH_ROUNDS:-11}
starts=${BENCH_STARTS:-10000 100000 1000000 10000000}
big=${BENCH_BIG:-1000000}
sizes=${BENCH_SIZES:-10000 100000 1000000}
long=${BENCH_LONG:-100000000}
workFolder .bench
echo "program: $agendum"
echo "files:   $work ($(df -P . | awk 'NR == 2 { print $1 }'), $(stat -f -c %T .))"
echo "rounds:  $rounds"
cc -O2 -o floor "$here/floor.c"
cc -O2 -o pty_read "$here/pty_read.c"
c++ -O2 -o hello "$here/hello.cpp"

# round TIMES NUMBER PREPARE OPTIONS NAME COMMAND [NAME COMMAND ...]: one hyperfine call that runs
# each command once (more with OPTIONS such as "--runs 5"), each run after PREPARE, the order
# turned round on odd round numbers; appends "round name seconds" lines (the medians) to TIMES.
round() {
    local times=$1 number=$2 prepare=$3 options=$4
    shift 4
    case $options in *--runs*) ;; *) options="--runs 1 $options" ;; esac
    local -a commands=()
    while [ $# -gt 0 ]; do
        if [ $((number % 2)) -eq 0 ]; then commands+=(-n "$1" "$2"); else commands=(-n "$1" "$2" "${commands[@]}"); fi
        shift 2
    done
    # shellcheck disable=SC2086
    hyperfine $options ${prepare:+--prepare "$prepare"} --export-csv round.csv "${commands[@]}" >>bench.log 2>&1
    # hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
    awk -F, -v r="$number" 'NR > 1 { print r, $1, $4 }' round.csv >>"$times"
}
perRound() {  # perRound TIMES FORMULA A B [C]: the formula (ratio, alone, above) of A, B, C in each round
    awk -v f="$2" -v a="$3" -v b="$4" -v c="${5:-}" '
        { t[$1, $2] = $3; seen[$1] = 1 }
        END { for (r in seen) {
            x = t[r, a]; y = t[r, b]; z = c == "" ? 0 : t[r, c]
            if (f == "ratio") print x / y
            else if (f == "alone") print (x - y) / z
            else if (f == "above") print (x - y) * 1000
            else if (f == "time") print x * 1000 } }' "$1" | spread
}
median() { perRound "$1" time "$2" "$2" | awk '{ printf "%.2f ms", $1 }'; }
shown() { awk -v m="$1" -v lo="$2" -v hi="$3" 'BEGIN { printf "%.2f (%.2f-%.2f)", m, lo, hi }'; }
row() { printf '%-46s %11s %11s  %s\n' "$1" "$2" "$3" "$4"; }
missed=
goal() {  # goal WHAT VALUE LIMIT: met when VALUE is at most LIMIT
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then echo "  goal met:    $1 ($2 <= $3)"
    else echo "  goal MISSED: $1 ($2 > $3)"; missed=yes; fi
}
goalBelow() {  # goalBelow WHAT VALUE LIMIT: met when VALUE is less than LIMIT
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v < l) }'; then echo "  goal met:    $1 ($2 < $3)"
    else echo "  goal MISSED: $1 ($2 >= $3)"; missed=yes; fi
}
unchanged() { cmp -s "$1" "$2" || { echo "$0: $1 changed during the run" >&2; exit 1; }; }

echo
row "median of" "agendum" "baseline" "ratio round by round: median (range)"

# Start-up with its durable rewrite, against (a) the same file work by cat, sync and mv, and
# (b) the floor: one read, both files written, the new one synced, renamed, the folder synced.
# Every run begins from the same file, expired records and all, restored and synced untimed.
for n in $starts; do
    [ -f "MIXED$n.ORIG" ] || "$here/generate.sh" "$n" mixed "MIXED$n.ORIG"
    f=START$n.TXT
    : >"start$n.times"
    for ((r = 0; r < rounds; ++r)); do
        round "start$n.times" "$r" "cp MIXED$n.ORIG $f && sync" "" \
            agendum "printf c | $agendum 7 1 X $f" \
            cat "cat $f > {temp}.{x} && cat {temp}.{x} > $f.new && sync $f.new && mv $f.new $f" \
            floor "./floor $f {temp}.{x}"
    done
    read -r cm clo chi < <(perRound "start$n.times" ratio agendum cat)
    read -r fm flo fhi < <(perRound "start$n.times" ratio agendum floor)
    row "start-up, $n records / (a) cat, sync, mv" "$(median "start$n.times" agendum)" \
        "$(median "start$n.times" cat)" "$(shown "$cm" "$clo" "$chi")"
    row "  the same / (b) the floor" "" "$(median "start$n.times" floor)" "$(shown "$fm" "$flo" "$fhi")"
    if [ "$n" -ge 1000000 ]; then
        goalBelow "start-up at $n records against (a)" "$(printf '%.2f' "$cm")" 1
        goal "start-up at $n records against (b)" "$(printf '%.2f' "$fm")" 1.4
    fi
done

# The program's own processor work: instructions of the whole start-up per record.
cgRecords=100000
"$here/generate.sh" "$cgRecords" mixed CALLGRIND.TXT
valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$agendum" 7 1 X CALLGRIND.TXT \
    </dev/null >/dev/null 2>>bench.log
instructions=$(awk '/^(summary|totals):/ { print $2; exit }' callgrind.out)
perRecord=$(awk -v i="$instructions" -v n="$cgRecords" 'BEGIN { printf "%.1f", i / n }')
row "start-up, instructions per record (callgrind)" "$perRecord" "" "$instructions in all, $cgRecords records"
goal "instructions per record of the start-up" "$perRecord" 100

# Start-up to the menu on an empty file, against the floor's work on an empty file (the same
# syncs and rename); rounds of five runs each, their medians paired.
: >EMPTY.TXT
: >empty.times
for ((r = 0; r < rounds; ++r)); do
    round empty.times "$r" "" "-N --warmup 1 --runs 5" \
        agendum "$agendum 7 1 X EMPTY.TXT" floor "./floor EMPTY.TXT {temp}.{x}" hello ./hello
done
read -r em elo ehi < <(perRound empty.times above agendum floor)
row "start-up on an empty file / floor, ms above" "$(median empty.times agendum)" "$(median empty.times floor)" \
    "$(shown "$em" "$elo" "$ehi")"
row "  a C++ hello, for scale" "" "$(median empty.times hello)" ""
goal "start-up on an empty file above the floor, ms" "$(printf '%.2f' "$em")" 1

# The listing pass alone: keys d and c against c alone on the same file, output to a pipe,
# against cat of the listing's screen text through the same pipe. The file is one that a daily
# pass has already gone over, so it stays the same. A difference of two start-ups spreads more
# than either: each round takes the median of three runs of each command.
"$here/generate.sh" "$big" mixed LIST.TXT
"$agendum" 7 1 X LIST.TXT </dev/null >/dev/null
cp LIST.TXT LIST.ORIG
printf dc >keys.list
"$agendum" 7 1 X LIST.TXT <keys.list >listing.screen
: >list.times
for ((r = 0; r < rounds; ++r)); do
    round list.times "$r" sync "--output=pipe --runs 3" \
        listing "printf dc | $agendum 7 1 X LIST.TXT" menu "printf c | $agendum 7 1 X LIST.TXT" cat "cat listing.screen"
done
unchanged LIST.TXT LIST.ORIG
read -r lm llo lhi < <(perRound list.times alone listing menu cat)
row "listing pass alone, $big records / cat" "" "$(median list.times cat)" "$(shown "$lm" "$llo" "$lhi")"
goal "listing pass against cat" "$(printf '%.2f' "$lm")" 2

# The printing of the due lines alone: every record due, against the same file with the kinds
# in lower case (the same bytes read and copied, nothing due); against cat of the due text, to
# a pipe and then on a pseudo-terminal read as fast as it can be.
"$here/generate.sh" "$big" daily DAILY.ORIG
"$here/generate.sh" "$big" quiet QUIET.ORIG
cp DAILY.ORIG DAILY.TXT
cp QUIET.ORIG QUIET.TXT
"$agendum" 7 1 X DAILY.TXT </dev/null >due.screen
: >due.times
for ((r = 0; r < rounds; ++r)); do
    round due.times "$r" sync "--output=pipe --runs 3" \
        due "printf c | $agendum 7 1 X DAILY.TXT" quiet "printf c | $agendum 7 1 X QUIET.TXT" cat "cat due.screen"
done
read -r dm dlo dhi < <(perRound due.times alone due quiet cat)
row "$big due lines printed alone / cat, to a pipe" "" "$(median due.times cat)" "$(shown "$dm" "$dlo" "$dhi")"
goal "due lines to a pipe against cat" "$(printf '%.2f' "$dm")" 2
./pty_read -o due.pty "printf c | $agendum 7 1 X DAILY.TXT"
: >pty.times
for ((r = 0; r < rounds; ++r)); do
    round pty.times "$r" sync "--runs 3" \
        due "./pty_read 'printf c | $agendum 7 1 X DAILY.TXT'" quiet "./pty_read 'printf c | $agendum 7 1 X QUIET.TXT'" \
        cat "./pty_read 'cat due.pty'"
done
unchanged DAILY.TXT DAILY.ORIG
unchanged QUIET.TXT QUIET.ORIG
read -r pm plo phi < <(perRound pty.times alone due quiet cat)
row "  the same on a pseudo-terminal / cat" "" "$(median pty.times cat)" "$(shown "$pm" "$plo" "$phi")"
goal "due lines on a pseudo-terminal against cat" "$(printf '%.2f' "$pm")" 1.25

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
    [ -f "MIXED$n.ORIG" ] || "$here/generate.sh" "$n" mixed "MIXED$n.ORIG"
    cp "MIXED$n.ORIG" "PEAK$n.TXT"
    kib=$(peak "PEAK$n.TXT")
    [ -n "$first" ] || first=$kib
    printf '  %8s records  %6s KiB   %+5d KiB against %s records\n' "$n" "$kib" $((kib - first)) "${sizes%% *}"
done
goal "peak memory growth from ${sizes%% *} to $n records, KiB" $((kib - first)) 1024

echo
echo "processor time while waiting at the menu for 5 s (empty file, keys on a silent fifo)"
rm -f keys.fifo
mkfifo keys.fifo
"$agendum" 7 1 X EMPTY.TXT <keys.fifo >/dev/null &
pid=$!
exec 3>keys.fifo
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
