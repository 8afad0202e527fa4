#!/usr/bin/env bash
# The display-resolution table that "./run" installs: where none is, over one a run installed and nobody
# changed since, never over a table the user wrote; many runs installing at once all succeed and leave the
# shipped table whole.
set -euo pipefail
ROOT="$1"
TMP="${OVRA_TEST_TMP:-$(mktemp -d)}"
rm -rf "$TMP" && mkdir -p "$TMP"
# The script's own function, without running the script.
eval "$(sed -n '/^install_resolution_table()/,/^}/p' "$ROOT/run")"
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
echo "ok"
