#!/usr/bin/env bash
# The program's start with a full data folder: 1,000 trips of 20 entries
# (20,000 entries). Times, each the median of five starts:
#   - the engine's part alone: opening the folder and running the main
#     window's trip-list query for the default trip (app_start_data);
#   - the program under a virtual X server, from its start to its main
#     window on the screen, and to the window's first paint (the first moment
#     its content shows more than plain areas).
#
#   bash scripts/bench-start.sh [build folder]      (default build/rel)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/rel}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARKETLY_BUILD_TESTS=ON -DMARKETLY_BUILD_BENCH=ON \
    > /dev/null
cmake --build "$build" -j 2 --target marketly x11_window app_start_data > /dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run"
chmod 700 "$work/run"

"$build/bench/app_start_data" "$work/app" 5

export MARKETLY_APP_DIR="$work/app" XDG_RUNTIME_DIR="$work/run"
marketly="$(realpath "$build/app/marketly")"
tool="$(realpath "$build/tests/app/x11_window")"
# One start: prints the milliseconds to the window and to its first paint.
# The watcher is ready before the program starts, so its own start is not timed.
cat > "$work/start.sh" <<SCRIPT
set -euo pipefail
coproc watcher { "$tool" watch "Marketly - " 60; }
read -r ready <&"\${watcher[0]}"
t0=\$(date +%s%N)
"$marketly" & pid=\$!
read -r _ t1 <&"\${watcher[0]}"
read -r _ t2 <&"\${watcher[0]}"
read -r id <&"\${watcher[0]}"
"$tool" close "\$id"
wait \$pid
echo \$(( (t1 - t0) / 1000000 )) \$(( (t2 - t0) / 1000000 ))
SCRIPT
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "for i in 1 2 3 4 5; do bash '$work/start.sh'; done" > "$work/times"
sort -n -k1 "$work/times" | awk '{ w[NR] = $1 } END { printf "program start to its main window: %d ms (median of %d)\n", w[int((NR + 1) / 2)], NR }'
sort -n -k2 "$work/times" | awk '{ p[NR] = $2 } END { printf "program start to the first paint:  %d ms (median of %d)\n", p[int((NR + 1) / 2)], NR }'
