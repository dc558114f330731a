#!/usr/bin/env bash
# The runtime's playback path (movie, NetStream, Video drawn in a window of
# the picture's size), the same through the real player movie (its control
# bar below the picture), side by side in one run with the engine alone
# (movra_media_play, no window), mpv and ffplay: CPU (user + system, % of one
# core), peak resident memory and, for those with a window, pictures shown
# per second sampled from the screen (bench/player's movra_watch_player),
# under one Xvfb display with openbox, sound to a null device.
# usage: run-bench.sh [BUILD_DIR]  (MOVRA_BENCH_SECONDS=N: N s of each)
set -euo pipefail
build=${1:-build/release}
ours=$build/bench/stream/movra_stream_play
player=$build/bench/stream/movra_player_play
engine=$build/bench/media/movra_media_play
watch=$build/bench/player/movra_watch_player
[ -x "$ours" ] && [ -x "$watch" ] || { echo "build $ours and $watch first"; exit 1; }
work=$build/bench-stream
mkdir -p "$work"

source "$(dirname "$0")/../common.sh"
reference_files "$work"
start_display
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb

run() {  # run LABEL SECONDS COMMAND...
  local label=$1 len=$2 t
  shift 2
  t=$(mktemp)
  if /usr/bin/time -f "%U %S %M" -o "$t" "$@" >/dev/null 2>&1; then
    awk -v l="$label" -v n="$len" '{ printf "  %-7s cpu %6.1f %%  peak %6.1f MB\n", l, ($1+$2)/n*100, $3/1024 }' "$t"
  else
    echo "  $label failed"
  fi
  rm -f "$t"
}

watched() {  # watched LABEL SECONDS COMMAND...: a player with a window, watched on screen
  local label=$1 len=$2 line
  shift 2
  if line=$("$watch" "$len" "$@" 2>/dev/null); then
    echo "$line" | awk -v l="$label" '{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
      printf "  %-7s cpu %6.1f %%  peak %6.1f MB  shown %5.1f/s\n", l, v["cpu_s"] / v["wall_s"] * 100, v["peak_mb"], v["shown_per_s"] }'
  else
    echo "  $label failed"
  fi
}

for f in "sd.flv 320 240" "hd.flv 640 360" "fhd.flv 1280 720"; do
  set -- $f
  path=$work/$1
  len=${MOVRA_BENCH_SECONDS:-$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$path")}
  echo "$1 (${len} s)"
  watched runtime "$len" "$ours" "$path" "$2" "$3"
  [ -x "$player" ] && watched player "$len" "$player" "$path" "$2" "$3"
  [ -x "$engine" ] && run engine "$len" "$engine" "$path" --seconds "$len"
  command -v mpv >/dev/null && watched mpv "$len" mpv --no-config --vo=x11 --ao=null --really-quiet "$path"
  command -v ffplay >/dev/null && watched ffplay "$len" ffplay -loglevel quiet "$path"
done
