#!/usr/bin/env bash
# tools/desktop.sh as a caller sees it: the window manager keeps to the harness's own configuration
# whatever the account's says, and a SIGTERM to the harness (an outer `timeout`) ends the command it runs,
# also one that takes no notice of SIGTERM; a command that crashes while it holds the window manager stopped
# ends the harness at once with its failure.
#   desktop_harness.sh <source dir>
set -uo pipefail
ROOT="$1"
TMP="${OVRA_TEST_TMP:-$(mktemp -d)}"
rm -rf "$TMP" && mkdir -p "$TMP"
fail() { echo "FAIL: $*"; exit 1; }

# An account whose openbox configuration asks for seven desktops; the harness's asks for one.
for dir in "$TMP/home/.config/openbox" "$TMP/config/openbox"; do
  mkdir -p "$dir"
  cat >"$dir/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc"><desktops><number>7</number></desktops></openbox_config>
XML
done
desktops="$(HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config" \
            "$ROOT/tools/desktop.sh" sh -c 'xprop -root _NET_NUMBER_OF_DESKTOPS')" || fail "the harness did not run"
[ "$desktops" = "_NET_NUMBER_OF_DESKTOPS(CARDINAL) = 1" ] || fail "the account's openbox configuration was read: $desktops"

# A SIGTERM to the harness (as an outer `timeout` sends) while it runs a command that takes no notice of
# SIGTERM: the harness ends the command within its 5 s of grace.
"$ROOT/tools/desktop.sh" bash -c \
  'trap "" TERM; echo $$ >"$1/command.pid"; while :; do sleep 0.1; done' _ "$TMP" &
harness=$!
until [ -s "$TMP/command.pid" ] || ! kill -0 "$harness" 2>/dev/null || [ "$SECONDS" -gt 60 ]; do sleep 0.1; done
pid="$(cat "$TMP/command.pid" 2>/dev/null)"
[ -n "$pid" ] || { kill -KILL "$harness"; fail "the command did not start"; }
start=$SECONDS
kill -TERM "$harness"
# 5 s of grace and room for a loaded machine.
while kill -0 "$harness" 2>/dev/null && [ $(( SECONDS - start )) -lt 20 ]; do sleep 0.1; done
took=$(( SECONDS - start ))
if kill -0 "$harness" 2>/dev/null; then
  kill -KILL "$harness" "$pid"
  fail "the harness was still running ${took}s after SIGTERM"
fi
wait "$harness"
rc=$?
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  fail "the command outlived the harness"
fi
[ "$rc" -eq 143 ] || fail "exit $rc after SIGTERM"

# A test that crashes while it holds the window manager stopped (as the box-looks check does for a moment):
# the harness ends at once with the crash's status, the window manager and the server with it.
"$ROOT/tools/desktop.sh" sh -c \
  'echo "$OVRA_DESKTOP_WM_PID" >"$1/wm.pid"; kill -STOP "$OVRA_DESKTOP_WM_PID" && kill -SEGV $$' _ "$TMP" &
harness=$!
start=$SECONDS
# Room for a loaded machine to start the server; a hang lasts until the outer time-out.
while kill -0 "$harness" 2>/dev/null && [ $(( SECONDS - start )) -lt 30 ]; do sleep 0.1; done
took=$(( SECONDS - start ))
wm="$(cat "$TMP/wm.pid" 2>/dev/null)"
if kill -0 "$harness" 2>/dev/null; then
  kill -KILL "$harness"
  [ -n "$wm" ] && kill -KILL "$wm"
  fail "the harness was still running ${took}s after its command crashed during a hold"
fi
wait "$harness"
rc=$?
[ "$rc" -eq 139 ] || fail "exit $rc after a crash (SIGSEGV) during a hold"
[ -n "$wm" ] || fail "the command did not start"
if kill -0 "$wm" 2>/dev/null; then
  kill -KILL "$wm"
  fail "the window manager outlived the harness"
fi
echo ok
