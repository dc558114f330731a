#!/usr/bin/env bash
# Peak memory of the whole process (the kernel's high-water mark of its
# resident memory), movraplayer beside mpv in the same run, on the three
# reference files, in the default window and in full screen on the 1920 x
# 1080 screen (movraplayer sent there by Ctrl+Enter once its window shows,
# mpv with --fs). Rounds are interleaved (each round plays every file in both
# modes with both players) and the medians reported, with their ratios; the
# CPU of the same plays beside them (% of one core, whole process), so that
# memory saved is not paid for in drawing. As in run-bench.sh, a play in the
# window lasts N s and one in full screen N/2 s (mpv's peak grows with the
# time played: it keeps what it has played for seeking back).
# usage: run-memory.sh [BUILD_DIR]
#   MOVRA_BENCH_ROUNDS=N (default 3), MOVRA_BENCH_SECONDS=N (default 20)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
watch_setup "${1:-build/release}"
secs=${MOVRA_BENCH_SECONDS:-20}
rounds=${MOVRA_BENCH_ROUNDS:-3}
reference_files "$work"
watch_display

play() {  # play MODE PLAYER FILE: "PEAK_MB CPU_%"
  local line
  case $1-$2 in
    window-ours) line=$("$watch" "$secs" "$player" "$3") ;;
    full-ours) line=$("$watch" --keys ctrl+Return "$((secs / 2))" "$player" "$3") ;;
    window-mpv) line=$("$watch" "$secs" mpv --no-config --vo=x11 --ao=null --really-quiet "$3") ;;
    full-mpv) line=$("$watch" "$((secs / 2))" mpv --no-config --vo=x11 --ao=null --really-quiet --fs "$3") ;;
  esac
  echo "$line" | awk '{ for (i = 1; i < NF; ++i) v[$i] = $(i + 1) }
    END { printf "%s %.1f\n", v["peak_mb"], v["cpu_s"] / v["wall_s"] * 100 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A got=() cpu=()
for round in $(seq "$rounds"); do
  for f in sd hd fhd; do
    for mode in window full; do
      for p in ours mpv; do
        read -r mb pc < <(play $mode $p "$work/$f.flv")
        got[$f-$mode-$p]+="$mb "
        cpu[$f-$mode-$p]+="$pc "
      done
    done
  done
  echo "round $round of $rounds done" >&2
done
report() {  # report NAME ARRAY
  local -n of=$2
  echo "$1, median of $rounds rounds ($secs s a play, $((secs / 2)) in full screen): movraplayer / mpv (ratio)"
  printf "  %-5s %-28s %-28s\n" file window "full screen"
  for f in sd hd fhd; do
    line="  $(printf "%-5s" $f)"
    for mode in window full; do
      o=$(echo ${of[$f-$mode-ours]} | tr ' ' '\n' | median)
      m=$(echo ${of[$f-$mode-mpv]} | tr ' ' '\n' | median)
      line+=$(awk -v o="$o" -v m="$m" 'BEGIN { printf " %-28s", sprintf("%.1f / %.1f (%.2fx)", o, m, o / m) }')
    done
    echo "$line"
    echo "    rounds: window ${of[$f-window-ours]}/ ${of[$f-window-mpv]}; full ${of[$f-full-ours]}/ ${of[$f-full-mpv]}"
  done
}
report "peak MB" got
report "CPU % of one core" cpu
