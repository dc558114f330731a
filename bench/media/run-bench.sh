#!/usr/bin/env bash
# Media engine against other players, side by side in one run:
#  1. real-time playback of three files (CPU seconds user+system as % of one
#     core, peak resident memory) for movra_media_play, ffplay and mpv, each
#     under the same Xvfb display with sound to a null device;
#  2. decode speed, not paced: movra_media_play --decode-only against
#     ffmpeg -i FILE -f null - (ratio > 1: ours is faster).
# usage: run-bench.sh [BUILD_DIR]   (MOVRA_BENCH_SECONDS=N plays only N s of each;
#        MOVRA_BENCH_DECODE_ONLY=1 skips the real-time part)
set -euo pipefail
build=${1:-build/release}
player=$build/bench/media/movra_media_play
[ -x "$player" ] || { echo "build $player first"; exit 1; }
work=$build/bench-media
mkdir -p "$work"

make() {  # make NAME SIZE SECONDS VIDEO-ARGS AUDIO-ARGS
  local name=$1 size=$2 len=$3 v=$4 a=$5
  [ -s "$work/$name" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$size:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t "$len" $v -g 50 $a -f flv "$work/.$name" && mv "$work/.$name" "$work/$name"
}
make sd.flv 320x240 60 "-c:v flv -b:v 500k" "-c:a libmp3lame -b:a 96k"
make hd.flv 640x360 120 "-c:v libx264 -preset veryfast -pix_fmt yuv420p" "-c:a aac -b:a 128k"
make fhd.flv 1280x720 60 "-c:v libx264 -preset veryfast -pix_fmt yuv420p" "-c:a aac -b:a 128k"

Xvfb :57 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=:57 SDL_AUDIODRIVER=dummy

# measure LABEL SECONDS COMMAND...: prints cpu % of one core and peak MB.
measure() {
  local label=$1 len=$2; shift 2
  local out
  out=$(mktemp)
  if /usr/bin/time -f "%U %S %M %e" -o "$out" "$@" >/dev/null 2>&1; then
    read -r user sys rss wall <"$out"
    awk -v l="$label" -v u="$user" -v s="$sys" -v r="$rss" -v w="$wall" -v n="$len" \
      'BEGIN { printf "  %-8s cpu %6.1f %%  peak %6.1f MB  wall %6.1f s\n", l, (u+s)/n*100, r/1024, w }'
  else
    echo "  $label failed"
  fi
  rm -f "$out"
}

echo "== real-time playback"
[ -n "${MOVRA_BENCH_DECODE_ONLY:-}" ] && echo "  (skipped)"
for f in $([ -z "${MOVRA_BENCH_DECODE_ONLY:-}" ] && echo sd.flv hd.flv fhd.flv); do
  file=$work/$f
  len=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  len=${MOVRA_BENCH_SECONDS:-$len}
  echo "$f (${len} s)"
  measure movra "$len" "$player" "$file" --seconds "$len"
  measure ffplay "$len" ffplay -autoexit -loglevel quiet -t "$len" "$file"
  if command -v mpv >/dev/null; then
    measure mpv "$len" mpv --no-config --vo=x11 --ao=null --really-quiet --length="$len" "$file"
  else
    echo "  mpv      not installed"
  fi
done

echo "== decode only (not paced; best of 5, run alternately)"
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'; }
for f in sd.flv hd.flv fhd.flv; do
  file=$work/$f
  ours=1e9 theirs=1e9
  for _ in 1 2 3 4 5; do
    ours=$(printf '%s\n' "$ours" "$(seconds "$player" "$file" --decode-only)" | sort -g | head -1)
    theirs=$(printf '%s\n' "$theirs" "$(seconds ffmpeg -nostdin -i "$file" -f null -)" | sort -g | head -1)
  done
  awk -v f="$f" -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "  %-8s movra %6.2f s  ffmpeg %6.2f s  speed ratio %.2f\n", f, a, b, b/a }'
done
