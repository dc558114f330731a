#!/usr/bin/env bash
# Where the player's CPU goes while it plays: for each of its threads (by
# name; threads of one name added up), % of one core in user and kernel time
# and how often a second it went to sleep (voluntary context switches: a
# worker woken from its wait counts one), from the kernel's accounting in
# /proc, over SECONDS of playback after the first 3 s. The 640x360 reference
# file of bench/stream, in the default window and in full screen; the median
# of ROUNDS rounds for each figure.
# usage: run-threads.sh [BUILD_DIR]
#   MOVRA_BENCH_SECONDS=N  N s watched per play (default 20)
#   MOVRA_BENCH_ROUNDS=N   rounds (default 3)
#   MOVRA_BENCH_PLAYER=P   the executable to watch (default BUILD_DIR's)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
watch_setup "${1:-build/release}"
secs=${MOVRA_BENCH_SECONDS:-20}
rounds=${MOVRA_BENCH_ROUNDS:-3}
player=${MOVRA_BENCH_PLAYER:-$player}
watch_display
reference_files "$work"

# snapshot PID: name utime stime voluntary-switches, one line per thread.
snapshot() {
  local t
  for t in /proc/"$1"/task/*; do
    [ -r "$t/stat" ] || continue
    printf '%s %s %s\n' "$(tr ' ' _ <"$t/comm")" \
      "$(sed 's/.*) //' "$t/stat" | awk '{ print $12, $13 }')" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")"
  done 2>/dev/null || true
}

# play MODE: one play; prints "name user% sys% sleeps/s" per thread name and a total.
play() {
  "$player" "$work/hd.flv" >/dev/null 2>&1 &
  local pid=$! a b w=
  sleep 3
  if [ "$1" = full ]; then
    for _ in $(seq 50); do
      w=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1) && [ -n "$w" ] && break
      sleep 0.1
    done
    [ -n "$w" ] || { echo "no window of the player" >&2; kill "$pid" 2>/dev/null; return 1; }
    xdotool windowactivate --sync "$w" key ctrl+Return
    sleep 1
  fi
  a=$(snapshot "$pid")
  sleep "$secs"
  b=$(snapshot "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v s="$secs" -v hz="$(getconf CLK_TCK)" '
    FNR == NR { u[$1] -= $2; k[$1] -= $3; v[$1] -= $4; next }
    { u[$1] += $2; k[$1] += $3; v[$1] += $4 }
    END { for (n in u) { printf "%s %.2f %.2f %.1f\n", n, u[n] / hz / s * 100, k[n] / hz / s * 100, v[n] / s
                         tu += u[n]; tk += k[n]; tv += v[n] }
          printf "(whole-process) %.2f %.2f %.1f\n", tu / hz / s * 100, tk / hz / s * 100, tv / s }' \
    <(echo "$a") <(echo "$b")
}

for mode in window full; do
  all=$(for r in $(seq 1 "$rounds"); do play "$mode"; done)
  echo "$mode: medians of $rounds plays, $secs s each"
  printf "  %-18s %7s %7s %9s\n" thread "user %" "sys %" "sleeps/s"
  echo "$all" | awk '{ print $1 }' | sort -u | while read -r name; do
    med() { echo "$all" | awk -v n="$name" -v c="$1" '$1 == n { print $c }' | sort -g |
            awk '{ x[NR] = $1 } END { printf "%.2f\n", NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2 }'; }
    printf "  %-18s %7s %7s %9s\n" "$name" "$(med 2)" "$(med 3)" "$(med 4)"
  done
done
