#!/usr/bin/env bash
# The sort dialog, the trip list and the print preview on a virtual X display (run under
# xvfb-run): each window is found by its caption, photographed (it must hold
# more than plain areas) and closed, and the program then ends cleanly.
#
#   dialog_shots.sh <dialog_shots> <x11_window> <folder for the screenshots>
set -euo pipefail

program="$1"
tool="$2"
shots="$3"
wait_s=60

work="$(mktemp -d)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export LSAN_OPTIONS="suppressions=$(dirname "$0")/../smoke/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$work/app" "$XDG_RUNTIME_DIR" "$shots"
chmod 700 "$XDG_RUNTIME_DIR"

fail() { echo "dialog shots: $*" >&2; exit 1; }

"$program" "$work/app" & pid=$!
read -r sort_id _ < <("$tool" wait exact "Sort" "$wait_s") || fail "no sort dialog"
read -r open_id _ < <("$tool" wait exact "Open" "$wait_s") || fail "no trip list"
read -r preview_id _ < <("$tool" wait exact "Print Preview" "$wait_s") || fail "no print preview"
"$tool" shot "$sort_id" "$shots/marketly-sort-dialog.png" "$wait_s" || fail "blank sort dialog"
"$tool" shot "$open_id" "$shots/marketly-trip-open.png" "$wait_s" || fail "blank trip list"
"$tool" shot "$preview_id" "$shots/marketly-print-preview.png" "$wait_s" || fail "blank print preview"
"$tool" close "$sort_id"
"$tool" close "$open_id"
"$tool" close "$preview_id"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with $status"
grep -q '^\[Grid Open\]' "$work/app/marketly.ini" || fail "the trip list's layout was not kept"
grep -q '^\[Preview\]' "$work/app/marketly.ini" || fail "the preview's size was not kept"
echo "dialog shots: passed"
