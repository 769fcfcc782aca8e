#!/usr/bin/env bash
# System calls per statement of the application's workload, ours and SQLite's, counted with strace -c.
#
#   bash scripts/syscalls.sh [benchmark binary] [scale]
#
# The binary is bench/app_workload_bench of a build with -DMARKETLY_BUILD_BENCH=ON (default:
# build/rel/bench/app_workload_bench); the scale is 1 (default) or 10. Each workload runs twice under
# strace, once with its statements executed the usual number of times and once with three times as many
# (KORVEL_BENCH_REPEAT=3); the difference, divided by the extra statements, leaves out the creation of
# the tables and everything else done once. Printed per workload: the calls per statement, then the
# calls per statement of each system call that makes up at least one of them.
set -euo pipefail

binary="${1:-build/rel/bench/app_workload_bench}"
scale="${2:-1}"
command -v strace >/dev/null || { echo "strace is not installed (scripts/install-packages.sh)" >&2; exit 2; }
[ -x "$binary" ] || { echo "no benchmark binary at $binary" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Prints "name calls" per system call of an strace -c summary, and "total calls".
summarise() {
    awk '$NF == "total" { print "total", $4; next }
         /^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ { print $NF, $4 }' "$1"
}

for workload in TripList KeyedLookup; do
    for side in Korvel SQLite; do
        name="${side}_${workload}/${scale}/"
        iterations="$("$binary" --benchmark_list_tests --benchmark_filter="$name" | sed -n 's/.*iterations:\([0-9]*\).*/\1/p' | head -1)"
        [ -n "$iterations" ] || { echo "no benchmark $name" >&2; exit 2; }
        for repeat in 1 3; do
            KORVEL_BENCH_REPEAT=$repeat strace -f -c -o "$work/$repeat.txt" \
                "$binary" --benchmark_filter="$name" >/dev/null 2>&1
            summarise "$work/$repeat.txt" | sort > "$work/$repeat.sum"
        done
        extra=$((iterations * 2))
        join -a 2 -e 0 -o 0,1.2,2.2 "$work/1.sum" "$work/3.sum" |
            awk -v extra="$extra" -v label="$side $workload (x$scale)" '
                { per[$1] = ($3 - $2) / extra }
                END {
                    printf "%-28s %8.1f system calls per statement\n", label, per["total"]
                    for (call in per) if (call != "total" && per[call] >= 1) printf "    %-20s %8.1f\n", call, per[call]
                }'
    done
done
