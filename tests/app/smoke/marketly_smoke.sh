#!/usr/bin/env bash
# The real program on a virtual X display (run under xvfb-run):
#   - two instances started at once: one shows its main window (captioned
#     "Marketly" alone, as no trip exists yet), the other
#     the message that Marketly is already running, and ends at its OK
#     leaving the settings file as it was; a second instance on an empty
#     program folder leaves it empty;
#   - the main window is photographed and holds more than plain areas;
#   - a close request ends the program cleanly, with the settings written;
#   - after a kill -9 of a running instance the next start runs;
#   - a trip of 30 entries shows in the main window, photographed.
#
#   marketly_smoke.sh <marketly> <x11_window> <folder for the screenshots> <sqlrun>
set -euo pipefail

marketly="$1"
tool="$2"
shots="$3"
sqlrun="$4"
wait_s=60

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A sanitizer build reports leaks at the exit; the session bus library's own are not ours.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export MARKETLY_APP_DIR="$work/app"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$MARKETLY_APP_DIR" "$XDG_RUNTIME_DIR" "$shots"
chmod 700 "$XDG_RUNTIME_DIR"
# The settings file exists before the start, so its bytes can be compared.
printf '; settings of the smoke test\n[Main]\nWidth=810\n' > "$MARKETLY_APP_DIR/marketly.ini"

fail() { echo "smoke: $*" >&2; exit 1; }

# Waits for a process to end and checks its exit status.
expect_exit() {
    local pid="$1" want="$2" status=0
    wait "$pid" || status=$?
    [ "$status" -eq "$want" ] || fail "process $pid ended with $status, expected $want"
}

# ---- Two instances at once.
"$marketly" & a=$!
"$marketly" & b=$!
pids+=("$a" "$b")
IFS= read -r line < <("$tool" wait normal "Marketly" "$wait_s") || fail "no main window"
main_id="${line%% *}"
main_title="${line#* }"
[ "$main_title" = "Marketly" ] || fail "caption '$main_title'"
read -r box_id box_title < <("$tool" wait dialog "Marketly" "$wait_s") || fail "no message of a second instance"
[ "$("$tool" count normal "Marketly")" = 1 ] || fail "more than one main window"
"$tool" shot "$box_id" "$shots/marketly-second-instance.png" "$wait_s" || fail "blank message box"

# The first start wrote the settings it read; the second instance wrote nothing.
before="$(sha256sum < "$MARKETLY_APP_DIR/marketly.ini")"
"$tool" close "$box_id"
status=0
wait -n -p second "$a" "$b" || status=$?
[ "$status" -eq 0 ] || fail "the instance with the message ended with $status"
if [ "$second" = "$a" ]; then first="$b"; else first="$a"; fi
kill -0 "$first" 2>/dev/null || fail "the first instance ended too"
[ "$(sha256sum < "$MARKETLY_APP_DIR/marketly.ini")" = "$before" ] || fail "the second instance changed the settings"

# ---- A second instance on a program folder of its own, empty: the message,
# and the folder stays empty (no settings file, no data folder).
fresh="$work/fresh"
mkdir -p "$fresh"
MARKETLY_APP_DIR="$fresh" "$marketly" & f=$!
pids+=("$f")
read -r fresh_box_id _ < <("$tool" wait dialog "Marketly" "$wait_s") || fail "no message of the instance on an empty folder"
"$tool" close "$fresh_box_id"
expect_exit "$f" 0
[ -z "$(ls -A "$fresh")" ] || fail "the second instance wrote into its program folder: $(ls -A "$fresh")"

# ---- The main window.
"$tool" shot "$main_id" "$shots/marketly-main-window.png" "$wait_s" || fail "blank main window"
echo "smoke: main window '$main_title' painted"
for table in trip shop items store aisle category product brand size unit; do
    [ -f "$MARKETLY_APP_DIR/data/$table.dat" ] || fail "no table $table"
done

# ---- A close request ends it cleanly, with the settings written back.
"$tool" close "$main_id"
expect_exit "$first" 0
grep -q '^; settings of the smoke test' "$MARKETLY_APP_DIR/marketly.ini" || fail "comment lost"
grep -q '^Width=810' "$MARKETLY_APP_DIR/marketly.ini" || fail "width not kept"
grep -q '^Menu=Stores' "$MARKETLY_APP_DIR/marketly.ini" || fail "settings not written at the close"

# ---- A killed instance does not block the next start.
"$marketly" & c=$!
pids+=("$c")
"$tool" wait normal "Marketly" "$wait_s" > /dev/null || fail "no main window before the kill"
kill -9 "$c"
expect_exit "$c" 137
"$marketly" & d=$!
pids+=("$d")
read -r next_id _ < <("$tool" wait normal "Marketly" "$wait_s") || fail "no start after the kill"
"$tool" close "$next_id"
expect_exit "$d" 0

# ---- A trip of 30 entries, the default one.
{
    echo "INSERT INTO trip (TripID, Trip, TripDate, TripDefault) VALUES ('T0000001', 'Weekly', '2026-12-12', TRUE);"
    stores=(Corner Alma Market)
    aisles=(Dairy Bakery Produce Frozen Canned)
    for i in 0 1 2; do
        echo "INSERT INTO store (StoreID, Store, TaxRate) VALUES ('S000000$i', '${stores[$i]}', $((i * 4)));"
    done
    for i in 0 1 2 3 4; do echo "INSERT INTO aisle (AisleID, Aisle) VALUES ('A000000$i', '${aisles[$i]}');"; done
    for i in $(seq 10 39); do
        echo "INSERT INTO product (ProductID, Product) VALUES ('P00000$i', 'Product $i');"
        echo "INSERT INTO shop (ShopID, TripID, StoreID, AisleID, ProductID, Price, Quantity, Discount)" \
             "VALUES ('E00000$i', 'T0000001', 'S000000$((i % 3))', 'A000000$((i % 5))', 'P00000$i'," \
             "$((i % 7)).$((i % 10))9, $((i % 4 + 1)), 0);"
    done
} | "$sqlrun" "$MARKETLY_APP_DIR/data" > "$work/sqlrun.out" || fail "could not fill the trip: $(grep -m1 line "$work/sqlrun.out")"
"$marketly" & e=$!
pids+=("$e")
read -r list_id list_title < <("$tool" wait prefix "Marketly - Weekly" "$wait_s") || fail "no main window with the trip"
"$tool" shot "$list_id" "$shots/marketly-main-window-30-entries.png" "$wait_s" || fail "blank main window with the trip"
echo "smoke: main window '$list_title' with 30 entries painted"
"$tool" close "$list_id"
expect_exit "$e" 0
echo "smoke: passed"
