#!/usr/bin/env bash
# The seek bar's preview as a viewer meets it, in the real window under Xvfb
# with openbox (sound to SDL's dummy driver), on a 1280 x 720 H.264 file that
# is red for 30 s and then blue:
# - how soon the picture appears once the pointer comes to rest at a new
#   point of the track (a point in the blue half while red plays; the pixel
#   at the picture's middle sampled every millisecond from outside, the time
#   of the pointer move itself included), over 12 points;
# - what the preview costs: the whole process's CPU and memory, and the
#   pictures of the video shown per second (a pixel sampled every 2 ms), with
#   the pointer sweeping the track against the same sweep over the video,
#   where no preview shows, interleaved in one run (the red half lasts 30 s:
#   keep 6 windows and the 12 points within it).
# usage: run-bench.sh [BUILD_DIR]   (MOVRA_BENCH_SECONDS=N: N s per window, default 3)
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
player=$build/host/movraplayer
waiter=$build/bench/preview/movra_wait_pixel
[ -x "$player" ] && [ -x "$waiter" ] || { echo "build movraplayer and movra_wait_pixel first"; exit 1; }
secs=${MOVRA_BENCH_SECONDS:-3}
work=$build/bench-preview
mkdir -p "$work"
file=$work/red_blue_720p.flv
# The red half alternates between two reds, so that every picture shown
# changes a pixel of the video.
[ -s "$file" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "color=red:size=1280x720:rate=25:d=30,format=rgb24,geq=r='255-55*mod(N\,2)':g=0:b=0" \
  -f lavfi -i color=blue:size=1280x720:rate=25:d=30 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -filter_complex "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]concat=n=2:v=1:a=0[v]" -map "[v]" -map 2:a -t 60 \
  -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -flvflags add_keyframe_index \
  -f flv "$file"

source "$(dirname "$0")/../common.sh"
start_display
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
trace=$work/trace.txt
rm -f "$trace"
MOVRA_TRACE=$trace "$player" "$file" &
pid=$!
trap 'kill $pid 2>/dev/null || true; kill $bench_wm $bench_xvfb 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q '^picture-shown 5 ' "$trace" 2>/dev/null && break; sleep 0.05; done
grep -q '^picture-shown 5 ' "$trace" || { echo "the player showed no picture"; exit 1; }
win=$(xdotool search --onlyvisible --name MovraPlayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
read -r cx cy cw ch < <(grep '^qtcontrol ' "$trace" | tail -1 | cut -d' ' -f2-)
# Pointer moves are relative to the window (its position as reported may
# leave out the frame); pixels are read at the screen point of the same spot.
track_y=$(awk -v y="$cy" -v h="$ch" 'BEGIN { printf "%d", y + h - 40 + 4.95 + 4 }')
at() { awk -v x="$cx" -v w="$cw" -v f="$1" 'BEGIN { printf "%d", x + 16.5 + 8 + f * (w - 31 - 80 - 16) }'; }
# The picture's middle: 160 x 90 for this 16:9 file, 4 above the track, its time under it.
pic_y=$(awk -v y="$cy" -v h="$ch" 'BEGIN { printf "%d", y + h - 40 + 4.95 - 4 - 110 + 2 + 45 }')
video_y=$((cy + (ch - 40) / 2))
move() { xdotool mousemove --window "$win" "$1" "$2"; }

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
sleep 1
rss_before=$(rss_kb)  # playing, no preview made yet
echo "preview on a 1280x720 H.264 file, window ${cw}x${ch}"
latencies=()
for f in 0.55 0.6 0.65 0.7 0.75 0.8 0.85 0.9 0.58 0.68 0.78 0.88; do
  move "$(at "$f")" "$video_y"
  sleep 0.3  # the box hides: the video's red shows there
  x=$(at "$f")
  latencies+=("$("$waiter" $((X + x)) $((Y + pic_y)) blue 2000 xdotool mousemove --window "$win" "$x" "$track_y")")
done
printf "  picture after the pointer rests (ms): %s\n" "${latencies[*]}"
printf "  median %s ms (goal: within 120 ms)\n" "$(printf '%s\n' "${latencies[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
window() {  # window rest|sweep: prints cpu% shown/s rss_mb
  local t0 c0 t1 c1 counter
  c0=$(cpu_ticks); t0=$(date +%s.%N)
  local end=$(( $(date +%s) + secs ))
  # Pictures of the video counted on screen, at a spot the box never covers.
  "$waiter" $((X + cx + 40)) $((Y + cy + 40)) count "$secs" >"$work/shown" &
  counter=$!
  # The same sweep on the track, or over the video where no preview shows.
  local y=$track_y
  [ "$1" = rest ] && y=$video_y
  local f=0.05 step=0.02
  while [ "$(date +%s)" -lt "$end" ]; do
      move "$(at "$f")" "$y"
      sleep 0.04
      f=$(awk -v f="$f" -v s="$step" 'BEGIN { print f + s }')
      if awk -v f="$f" 'BEGIN { exit !(f > 0.95 || f < 0.05) }'; then step=$(awk -v s="$step" 'BEGIN { print -s }'); fi
  done
  wait "$counter"
  c1=$(cpu_ticks); t1=$(date +%s.%N)
  awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v shown="$(cat "$work/shown")" -v rss="$(rss_kb)" \
    'BEGIN { printf "%.1f %.2f %.1f\n", 100 * c / hz / (t1 - t0), shown, rss / 1024 }'
}
declare -A cpu=() shown=() rss=()
move "$(at 0.5)" "$video_y"
for round in 1 2 3; do
  for mode in rest sweep; do
    read -r c s r < <(window $mode)
    cpu[$mode]+="$c "; shown[$mode]+="$s "; rss[$mode]=$r
  done
done
printf "  %-28s %-12s %-14s %s\n" "" "cpu %" "shown/s" "rss MB"
for mode in rest sweep; do
  label=$([ $mode = rest ] && echo "sweeping over the video" || echo "sweeping the track")
  printf "  %-28s %-12s %-14s %s\n" "$label" "${cpu[$mode]}" "${shown[$mode]}" "${rss[$mode]}"
done
mean() { awk '{ s = 0; for (i = 1; i <= NF; ++i) s += $i; print s / NF }' <<<"$1"; }
awk -v a="$(mean "${cpu[sweep]}")" -v b="$(mean "${cpu[rest]}")" -v ra="${rss[sweep]}" -v rb="$((rss_before / 1024))" \
  'BEGIN { printf "  track / video CPU: %.2f (goal <= 1.15); memory added since before the first preview: %.1f MB (goal <= 15)\n", a / b, ra - rb }'
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
