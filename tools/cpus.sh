#!/usr/bin/env bash
# Prints how many processors this process can really use, for the number of tests run at once.
# nproc counts the processors the scheduler lets us run on, not a CPU quota: in a container limited to two
# processors' time it may still say 8 or 16, and eight tests at once on two processors' time stall every
# thread of the group for whole quota periods, far past the 30 ms and 100 ms time-outs of the simulated
# devices. So the smallest of: nproc, the cgroup quota (v2 or v1), and what a one-second spin of one busy
# loop per processor actually got.
set -uo pipefail
export LC_ALL=C  # the timing below is read with a decimal point
n=$(nproc)
limit=$n

quota_cpus() {  # <quota> <period>: quota in whole processors, rounded up; nothing when unlimited
  local q="$1" p="$2"
  [[ "$q" =~ ^[0-9]+$ && "$p" =~ ^[0-9]+$ && "$p" -gt 0 && "$q" -gt 0 ]] || return 0
  echo $(( (q + p - 1) / p ))
}
q=""
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r a b </sys/fs/cgroup/cpu.max && q=$(quota_cpus "$a" "$b")
elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ] && [ -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]; then
  q=$(quota_cpus "$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)" "$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)")
fi
[ -n "$q" ] && [ "$q" -lt "$limit" ] && limit=$q

# The spin: user + system time over wall time of n busy loops that run for one second.
if [ "$n" -gt 1 ] && command -v timeout >/dev/null; then
  TIMEFORMAT='%U %S %R'
  spin=$( { time (for _ in $(seq "$n"); do timeout 1 bash -c 'while :; do :; done' & done; wait) ; } 2>&1 )
  read -r u s r <<<"$spin"
  got=$(awk -v u="$u" -v s="$s" -v r="$r" 'BEGIN { if (r <= 0) print 0; else printf "%d", (u + s) / r + 0.5 }')
  [ "$got" -ge 1 ] && [ "$got" -lt "$limit" ] && limit=$got
fi
[ "$limit" -ge 1 ] || limit=1
echo "$limit"
