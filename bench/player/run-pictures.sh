#!/usr/bin/env bash
# Pictures as a viewer sees them: movraplayer beside mpv in the same run, under
# one Xvfb display with openbox (sound: SDL's dummy driver, mpv --ao=null),
# on files at 23.976, 25, 29.97, 30, 50 and 60 pictures a second with sound
# whose pictures carry their number in the colour of their middle (read from
# the screen by movra_watch_player --code). For each file, in the default
# window (mpv: a window of the size of movraplayer's video area) and in full
# screen: new pictures a second, pictures skipped, pictures repeated,
# the spread of the intervals between them, and the CPU of the whole process.
# usage: run-pictures.sh [BUILD_DIR]
#   MOVRA_BENCH_SECONDS=N  N s watched per play (default 12; the files last 32 s)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
watch_setup "${1:-build/release}"
secs=${MOVRA_BENCH_SECONDS:-12}
watch_display

field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
row() {  # row LABEL LINE
  printf "  %-22s %9s %8s %9s %8s %7s\n" "$1" "$(echo "$2" | field pictures_per_s)" "$(echo "$2" | field skipped)" \
    "$(echo "$2" | field repeated)" "$(echo "$2" | field interval_sd_ms)" \
    "$(awk -v c="$(echo "$2" | field cpu_s)" -v w="$(echo "$2" | field wall_s)" 'BEGIN { printf "%.1f", c / w * 100 }')"
}

echo "pictures as seen on the screen, $secs s watched per play (the first 2 s not counted)"
for rate in 24000/1001 25 30000/1001 30 50 60; do
  name=coded-$(echo "$rate" | tr '/' '_').flv
  coded_file "$work/$name" "$rate"
  fps=$(awk -v r="$rate" 'BEGIN { split(r, p, "/"); printf "%.3f", p[2] ? p[1] / p[2] : p[1] }')
  echo "$fps pictures a second"
  printf "  %-22s %9s %8s %9s %8s %7s\n" "" "shown/s" "skipped" "repeated" "sd ms" "cpu %"
  row "movraplayer window" "$("$watch" --code "$fps" "$secs" "$player" "$work/$name")"
  row "mpv window" "$("$watch" --code "$fps" "$secs" mpv --no-config --vo=x11 --ao=null --really-quiet \
    --geometry=478x323 "$work/$name")"
  row "movraplayer full" "$("$watch" --code "$fps" --keys ctrl+Return "$secs" "$player" "$work/$name")"
  row "mpv full" "$("$watch" --code "$fps" "$secs" mpv --no-config --vo=x11 --ao=null --really-quiet --fs \
    "$work/$name")"
done
