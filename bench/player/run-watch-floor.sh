#!/usr/bin/env bash
# The watcher's own error: movra_watch_player --code on movra_paint_code,
# which paints the code colours at exactly even times, under the display
# run-pictures.sh uses. For each rate: at the file's rate (a player timed to
# the wall clock) and 0.67 % faster (one following SDL's dummy sound device,
# whose pictures drift against any fixed sampling), the figures the watcher
# reports (and how many paints the client itself had answered more than
# 0.5 ms late, the latest in ms: load on the machine, not the watcher's
# error); the spread of the intervals is the floor of run-pictures.sh's.
# usage: run-watch-floor.sh [BUILD_DIR]
#   MOVRA_BENCH_SECONDS=N  N s watched per play (default 12)
#   MOVRA_BENCH_RATES="R..." the rates (default: 25 and 50)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
watch_setup "${1:-build/release}"
paint=$build/bench/player/movra_paint_code
cmake --build "$build" --target movra_paint_code >/dev/null
secs=${MOVRA_BENCH_SECONDS:-12}
watch_display

field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
echo "even pictures watched, $secs s a play (the first 2 s not counted)"
printf "  %-10s %9s %8s %9s %8s %12s\n" "painted/s" "shown/s" "skipped" "repeated" "sd ms" "late/latest"
for rate in ${MOVRA_BENCH_RATES:-25 50}; do
  for painted in "$rate" "$(awk -v r="$rate" 'BEGIN { printf "%.3f", r * 1.0067 }')"; do
    line=$("$watch" --code "$rate" "$secs" "$paint" "$painted" "$((secs + 10))" 2>"$work/paint.err")
    late=$(awk '/paints answered/ { printf "%s/%s", $2, $(NF - 1) + 0 }' "$work/paint.err")
    printf "  %-10s %9s %8s %9s %8s %12s\n" "$painted" "$(echo "$line" | field pictures_per_s)" \
      "$(echo "$line" | field skipped)" "$(echo "$line" | field repeated)" "$(echo "$line" | field interval_sd_ms)" \
      "$late"
  done
done
