# What bench/run.sh and bench/views.sh share; sourced by both after $here is set.

# workFolder PREFIX: makes $work and goes there: BENCH_DIR when set (kept afterwards), else a new
# folder PREFIX-XXXXXX at the top of the checkout, removed at the end. Not under /tmp, which is
# often a tmpfs: there fsync returns at once and a rewrite's baselines would measure nothing of
# the disk.
workFolder() {
    if [ -n "${BENCH_DIR:-}" ]; then
        work=$BENCH_DIR; mkdir -p "$work"
    else
        work=$(mktemp -d "$here/../$1-XXXXXX")
        trap 'rm -rf "$work"' EXIT
    fi
    cd "$work"
}

# The numbers on standard input as "median minimum maximum".
spread() { sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.6g %.6g %.6g\n", m, v[1], v[NR] }'; }
