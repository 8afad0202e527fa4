#!/usr/bin/env bash
# The display-resolution table that "./run" installs: where none is, over one a run installed and nobody
# changed since, never over a table the user wrote; many runs installing at once all succeed and leave the
# shipped table whole; a failed copy records nothing, and a run stopped between placing the table and
# recording it is finished by the next run. "./run" with a folder it cannot write warns, keeps the table there
# and starts the programs; a run interrupted in the middle of the copy leaves no copy behind.
set -euo pipefail
unset OVRA_CANBUS  # each run below names its bus itself, or takes its own virtual one
ROOT="$1"
TMP="${OVRA_TEST_TMP:-$(mktemp -d)}"
rm -rf "$TMP" && mkdir -p "$TMP"
# The script's own functions, without running the script.
eval "$(sed -n '/^replace_file()/,/^}/p; /^install_resolution_table()/,/^}/p; /^install_index_list()/,/^}/p' "$ROOT/run")"
shipped="$ROOT/hvcontrol/cfg/res.cfg"
fail() { echo "FAIL: $*"; exit 1; }

# Twenty runs at once into an empty folder.
dir="$TMP/at-once"
pids=()
for _ in $(seq 20); do
  install_resolution_table "$dir" 2>>"$TMP/at-once.err" & pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "an install failed: $(cat "$TMP/at-once.err")"; done
cmp -s "$shipped" "$dir/res.cfg" || fail "the table is not the shipped one"
[ "$(cat "$dir/.res.cfg.sha256")" = "$(sha256sum <"$shipped" | cut -d' ' -f1)" ] || fail "checksum"
[ -r "$dir/res.cfg" ] && [ "$(stat -c %a "$dir/res.cfg")" = 644 ] || fail "mode $(stat -c %a "$dir/res.cfg")"
[ -z "$(find "$dir" -name '.res.cfg.*' ! -name '.res.cfg.sha256')" ] || fail "temporary files left"

# A table a run installed and nobody changed since is replaced.
dir="$TMP/earlier"
mkdir -p "$dir"
printf '20 0 3 3 -3 -6\n' >"$dir/res.cfg"
sha256sum <"$dir/res.cfg" | cut -d' ' -f1 >"$dir/.res.cfg.sha256"
install_resolution_table "$dir"
cmp -s "$shipped" "$dir/res.cfg" || fail "an unchanged installed table was kept"

# A table the user wrote (or changed after a run installed it) is kept.
dir="$TMP/user"
mkdir -p "$dir"
printf '20 0 3 3 -3 -6\n' >"$dir/res.cfg"
install_resolution_table "$dir"
[ "$(cat "$dir/res.cfg")" = "20 0 3 3 -3 -6" ] || fail "the user's table was replaced"
echo "# mine" >>"$TMP/earlier/res.cfg"
install_resolution_table "$TMP/earlier"
grep -q "# mine" "$TMP/earlier/res.cfg" || fail "a changed table was replaced"

# A newer shipped table (a source tree of its own), larger than the file-size limit set below.
newer="$TMP/newer-root"
mkdir -p "$newer/hvcontrol/cfg"
{ cat "$shipped"; for _ in $(seq 100); do echo "# a newer table"; done; } >"$newer/hvcontrol/cfg/res.cfg"
sum() { sha256sum <"$1" | cut -d' ' -f1; }

# The copy fails (no room for the table): the table there stays and stays recorded as installed, so that the
# next run replaces it.
dir="$TMP/full"
install_resolution_table "$dir"
( ROOT="$newer"; ulimit -f 1; install_resolution_table "$dir" ) 2>"$TMP/full.err"
cmp -s "$shipped" "$dir/res.cfg" || fail "the table was damaged by a failed copy"
[ "$(cat "$dir/.res.cfg.sha256")" = "$(sum "$shipped")" ] || fail "a table that was not copied was recorded"
grep -q "could not be installed" "$TMP/full.err" || fail "a failed copy was not reported"
[ -z "$(find "$dir" -name '.res.cfg.*' ! -name '.res.cfg.sha256')" ] || fail "temporary files left after a failed copy"
ROOT="$newer" install_resolution_table "$dir"
cmp -s "$newer/hvcontrol/cfg/res.cfg" "$dir/res.cfg" || fail "the table was kept after a failed copy"

# Stopped between the two renames: the shipped table is in place with an older record, or with none (a first
# install). The next run records it, and a later shipped table then replaces it.
for record in old none; do
  dir="$TMP/stopped-$record"
  mkdir -p "$dir"
  cp "$shipped" "$dir/res.cfg"
  [ "$record" = old ] && echo "$(echo older | sha256sum | cut -d' ' -f1)" >"$dir/.res.cfg.sha256"
  install_resolution_table "$dir"
  [ "$(cat "$dir/.res.cfg.sha256")" = "$(sum "$shipped")" ] || fail "an interrupted install ($record record) was not recorded"
  ROOT="$newer" install_resolution_table "$dir"
  cmp -s "$newer/hvcontrol/cfg/res.cfg" "$dir/res.cfg" || fail "an interrupted install ($record record) is kept as the user's"
done

# "./run ovradesk" as a user starts it, with stand-ins for the simulator and the program that note that they
# started, and tools that fail or interrupt where a real folder or a user would.
fake_programs() {  # <bin folder>
  mkdir -p "$1/cfg"
  printf '#!/bin/sh\necho "$*" >"$OVRA_TEST_MARKS/hvsim.args"\ntouch "$OVRA_TEST_MARKS/hvsim"\nexec sleep 30\n' >"$1/hvsim"
  # The program runs while the simulator comes up, as the real one does: one that ended at once let ./run stop
  # the simulator before it had started (a loaded machine). Ten seconds at most, then the check tells.
  printf '#!/bin/sh\ni=0\nwhile [ ! -e "$OVRA_TEST_MARKS/hvsim" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\ntouch "$OVRA_TEST_MARKS/ovradesk"\n' >"$1/ovradesk"
  chmod +x "$1/hvsim" "$1/ovradesk"
}
start_run() {  # <bin folder> <tool folder> <marks folder>: runs ./run, prints its exit status
  mkdir -p "$3"
  local status=0
  env PATH="$2:$PATH" OVRA_RUN_BIN="$1" OVRA_WORK_DIR="$TMP/work" OVRA_TEST_MARKS="$3" \
    "$ROOT/run" ovradesk >"$3.out" 2>"$3.err" || status=$?
  echo "$status"
}
temporaries() { find "$1" -name '.res.cfg.*' ! -name '.res.cfg.sha256'; }

# A folder the run cannot write (mktemp refuses there as it does without write permission, also for root),
# holding a table an earlier run installed: the run warns, keeps that table and starts both programs.
bin="$TMP/readonly-bin" tools="$TMP/readonly-tools"
fake_programs "$bin"
printf '20 0 3 3 -3 -6\n' >"$bin/cfg/res.cfg"
sum "$bin/cfg/res.cfg" >"$bin/cfg/.res.cfg.sha256"
mkdir -p "$tools"
cat >"$tools/mktemp" <<EOF
#!/bin/sh
case "\$*" in
  *"$bin/cfg/"*) echo "mktemp: failed to create file via template '\$*': Permission denied" >&2; exit 1 ;;
esac
exec "$(command -v mktemp)" "\$@"
EOF
chmod +x "$tools/mktemp"
status=$(start_run "$bin" "$tools" "$TMP/readonly-marks")
[ "$status" = 0 ] || fail "./run ended with $status in a folder it cannot write: $(cat "$TMP/readonly-marks.err")"
grep -q "could not be installed" "$TMP/readonly-marks.err" || fail "no warning: $(cat "$TMP/readonly-marks.err")"
[ "$(cat "$bin/cfg/res.cfg")" = "20 0 3 3 -3 -6" ] || fail "the table there was not kept"
[ -e "$TMP/readonly-marks/hvsim" ] && [ -e "$TMP/readonly-marks/ovradesk" ] || fail "the programs were not started"
# The run's own bus port lies below the ports the system gives the local side of connections: one of those
# may be held by a connection, and the bus could not be served there.
port="$(sed -n 's|.*virtualcan:tcp://127.0.0.1:\([0-9]*\)/.*|\1|p' "$TMP/readonly-marks/hvsim.args")"
first="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)"
[ -n "$port" ] && [ "$port" -ge 20000 ] && [ "$port" -lt "$first" ] || fail "bus port '$port' (the system's own start at $first)"

# Interrupted (SIGTERM) in the middle of the copy (whichever of cat and cp makes it): no copy is left beside the table, and the run ends there.
bin="$TMP/interrupted-bin" tools="$TMP/interrupted-tools"
fake_programs "$bin"
mkdir -p "$tools"
cat >"$tools/cat" <<EOF
#!/bin/sh
case "\$*" in
  *hvcontrol/cfg/res.cfg) head -c 20 "\$1"; kill -TERM \$PPID ;;
  *) exec "$(command -v cat)" "\$@" ;;
esac
EOF
cat >"$tools/cp" <<EOF
#!/bin/sh
case "\$1" in
  *hvcontrol/cfg/res.cfg) head -c 20 "\$1" >"\$2"; kill -TERM \$PPID ;;
  *) exec "$(command -v cp)" "\$@" ;;
esac
EOF
chmod +x "$tools/cat" "$tools/cp"
status=$(start_run "$bin" "$tools" "$TMP/interrupted-marks")
[ "$status" = 143 ] || fail "./run ended with $status when interrupted: $(cat "$TMP/interrupted-marks.err")"
[ -z "$(temporaries "$bin/cfg")" ] || fail "an interrupted copy was left: $(temporaries "$bin/cfg")"
[ ! -e "$bin/cfg/res.cfg" ] || fail "a table was placed by an interrupted copy"
[ ! -e "$TMP/interrupted-marks/ovradesk" ] || fail "the programs were started after the interruption"

# The simulator's index list goes with the simulator only: a run on a virtual bus installs it where no list is;
# a run on any other adapter (one of several named is enough) removes the simulator's list and installs none;
# a list of the user's own stays either way.
simlist="$ROOT/sim/hvsim/IndexList.txt"
printf 'FVNominal0\t7\n' >"$TMP/user-list"
while read -r name bus before after; do
  dir="$TMP/indexes-$name"
  mkdir -p "$dir"
  case "$before" in sim) cp "$simlist" "$dir/IndexList.txt" ;; user) cp "$TMP/user-list" "$dir/IndexList.txt" ;; esac
  install_index_list "$dir" "$bus"
  case "$after" in
    none) [ ! -e "$dir/IndexList.txt" ] || fail "$name: a list is left: $(cat "$dir/IndexList.txt")" ;;
    sim) cmp -s "$simlist" "$dir/IndexList.txt" || fail "$name: the simulator's list is not there" ;;
    user) cmp -s "$TMP/user-list" "$dir/IndexList.txt" || fail "$name: the user's list was not kept" ;;
  esac
  [ -z "$(find "$dir" -name '.IndexList*')" ] || fail "$name: temporary files left"
done <<'CASES'
virtual-none   virtualcan:tcp://127.0.0.1:20001/can0   none  sim
virtual-user   virtualcan:can0                         user  user
real-none      socketcan:can0                          none  none
real-sim       socketcan:can0                          sim   none
real-user      socketcan:can0                          user  user
mixed-sim      virtualcan:can0,socketcan:can1          sim   none
CASES

# "./run ovradesk" itself: the runs on their own virtual bus above left the simulator's list in the work folder;
# a run on a real adapter removes it.
cmp -s "$simlist" "$TMP/work/ovradesk/CFG/IndexList.txt" || fail "the simulator run installed no index list"
bin="$TMP/adapter-bin"
fake_programs "$bin"
status=$(OVRA_CANBUS=socketcan:can0 start_run "$bin" "$TMP/no-tools" "$TMP/adapter-marks")
[ "$status" = 0 ] || fail "./run ended with $status on a real adapter: $(cat "$TMP/adapter-marks.err")"
[ ! -e "$TMP/work/ovradesk/CFG/IndexList.txt" ] || fail "the simulator's index list stayed for a real adapter"
echo "ok"
