#!/usr/bin/env bash
# Two "./run ovradesk" side by side: each run's simulator and program share a bus of their own, so each
# program finds exactly the simulator's twelve modules, never the other run's.
set -euo pipefail
ROOT="$1"
BIN="$2"
TMP="${OVRA_TEST_TMP:-$(mktemp -d)}"
rm -rf "$TMP" && mkdir -p "$TMP"
unset OVRA_CANBUS
export OVRA_RUN_BIN="$BIN" OVRA_WORK_DIR="$TMP/work" QT_QPA_PLATFORM=offscreen OVRA_TEST_REPORT_MODULES_MS=15000
"$ROOT/run" ovradesk >"$TMP/a.out" 2>"$TMP/a.err" &
a=$!
"$ROOT/run" ovradesk >"$TMP/b.out" 2>"$TMP/b.err" &
b=$!
wait $a
wait $b
expected="BXJ 08
FQW 17
KQF 16
NIM 10
NIM 12
ZXR 01
ZXR 02
ZXR 03
ZXR 04
ZXR 05
ZXR 11
ZXT 18"
status=0
for run in a b; do
  found="$(sed -n 's/^module: //p' "$TMP/$run.out" | sort)"
  if [ "$found" != "$expected" ]; then
    echo "run $run found:"; echo "$found"; echo "stderr:"; tail -20 "$TMP/$run.err"
    status=1
  fi
done
# The working folder holds the simulator's index list (the user nominal-value dialog reads it).
cmp -s "$ROOT/sim/hvsim/IndexList.txt" "$TMP/work/ovradesk/CFG/IndexList.txt" || { echo "no index list installed"; status=1; }
exit $status
