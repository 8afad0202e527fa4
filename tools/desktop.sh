#!/usr/bin/env bash
# Runs one command on a display of its own: an Xvfb server with the openbox window manager, so that window
# frames, placement by the window manager and re-activation after a modal dialog are real.
#   tools/desktop.sh <command> [args...]
# The server picks a free display number itself (-displayfd), so any number of these run side by side.
# Both are ended when the command ends, and by a watchdog if this script is killed (a CTest time-out).
# A SIGTERM or SIGINT to this script (an outer `timeout`) ends the command as well: it gets SIGTERM (a
# command run in the background ignores SIGINT), and SIGKILL when it has not ended 5 s later (the test
# programs take SIGTERM as a request to end, which a test that waits may never look at).
# The window manager reads tools/desktop-openbox.xml, never the account's own configuration; its process id
# is in OVRA_DESKTOP_WM_PID.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "desktop.sh: $tool is not installed (tools/deps.sh installs it)" >&2; exit 2; }
done

tmp="$(mktemp -d)"
xvfb_pid="" wm_pid="" watchdog_pid="" command_pid=""
# A test that died while it held the window manager stopped (SIGSTOP) left it so: a stopped process takes a
# SIGTERM only once it runs again, so it is continued first, or the wait below would never end.
cleanup() {
  [ -n "$watchdog_pid" ] && kill "$watchdog_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill -CONT "$wm_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# <status>: ends the command (see above), then this script with the status.
stop() {
  if [ -n "$command_pid" ] && kill -0 "$command_pid" 2>/dev/null; then
    kill -TERM "$command_pid" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$command_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$command_pid" 2>/dev/null
    wait "$command_pid" 2>/dev/null
  fi
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM

# -displayfd writes the number of the display the server chose once it accepts connections. Two servers started
# at the same moment (tests side by side) may choose the same free number, and the one that loses ends at once
# ("server already running"): the desktops of this harness start one after another (the lock), and a start that
# still meets such a server (another program's) chooses anew.
exec 4>"${TMPDIR:-/tmp}/ovra-desktop-start.lock"
flock -w 60 4 || true  # a start that hangs holds the others back a minute at most
for attempt in 1 2 3 4 5; do
  exec 3>"$tmp/display"
  Xvfb -displayfd 3 -screen 0 "${OVRA_DESKTOP_SCREEN:-1280x1024x24}" -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 4>&- &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 200); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null && break  # running but silent: no second server beside it
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  grep -q "server already running" "$tmp/xvfb.log" || break
  sleep "0.$((RANDOM % 5 + 1))"
done
flock -u 4
exec 4>&-
if [ ! -s "$tmp/display" ]; then
  echo "desktop.sh: Xvfb did not start (attempt ${attempt:-1})" >&2
  cat "$tmp/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$(tr -dc '0-9' <"$tmp/display")"

openbox --sm-disable --config-file "$here/desktop-openbox.xml" >"$tmp/wm.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window and set up its desktops and
# work area (it announces itself first: a command started in between finds no desktops and no work area).
wm_ready() {
  local props
  props="$(xprop -root _NET_SUPPORTING_WM_CHECK _NET_NUMBER_OF_DESKTOPS _NET_WORKAREA 2>/dev/null)" || return 1
  [[ "$props" == *"window id"* && "$props" != *"not found"* ]]
}
for _ in $(seq 1 200); do
  wm_ready && break
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.05
done
if ! wm_ready; then
  echo "desktop.sh: openbox did not start on $DISPLAY" >&2
  cat "$tmp/wm.log" >&2
  exit 2
fi

# If this script is killed outright, the watchdog still ends the server and the window manager.
parent=$$
( while kill -0 "$parent" 2>/dev/null; do sleep 1; done
  kill -CONT "$wm_pid" 2>/dev/null
  kill "$wm_pid" "$xvfb_pid" 2>/dev/null ) &
watchdog_pid=$!

export QT_QPA_PLATFORM=xcb
# A test may hold the window manager up for a moment (SIGSTOP, then SIGCONT), as a loaded machine does.
export OVRA_DESKTOP_WM_PID="$wm_pid"
# In the background, so that a signal to this script is handled while the command runs (a signal that
# arrives while a foreground command runs waits until that command has ended). A background command
# would read from /dev/null: it keeps this script's input.
"$@" <&0 &
command_pid=$!
wait "$command_pid"
rc=$?
command_pid=""
exit "$rc"
