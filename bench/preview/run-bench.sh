#!/usr/bin/env bash
# The seek bar's preview as a viewer meets it, in the real window under Xvfb
# with openbox (sound to SDL's dummy driver), on a 120 s 1280 x 720 H.264
# file, red for 60 s and then blue, a key frame every 2 s (more key frames
# than the preview keeps, so a sweep decodes as it would over a film). Two
# players play it side by side: one as users have it, one with the preview
# switched off (MOVRA_BENCH_NO_PREVIEW), each with its own runtime folder so
# neither hands its file to the other.
# - how soon the picture appears once the pointer comes to rest at a new
#   point of the track (a point in the blue half while red plays; the pixel
#   at the picture's middle sampled every millisecond from outside, the time
#   of the pointer move itself included), over 12 points;
# - what the preview costs: the same sweep of the track in each player, in
#   interleaved windows (the order flips each round): the whole process's
#   CPU (its threads' run time), the pictures of the video shown per second
#   (a pixel sampled every 2 ms; both halves alternate between two shades, so
#   every picture changes it), medians over the rounds; and memory, the
#   player's growth since before its first preview and its size beside the
#   player without it. Keep 2 x rounds windows and the 12 points within the
#   file's 120 s.
# usage: run-bench.sh [BUILD_DIR]
#   MOVRA_BENCH_SECONDS=N  N s per window (default 5)
#   MOVRA_BENCH_ROUNDS=N   windows of each player (default 5)
# On a shared machine, keep it to CPUs of its own: taskset -c 7-14 bash run-bench.sh
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
player=$build/host/movraplayer
waiter=$build/bench/preview/movra_wait_pixel
[ -x "$player" ] && [ -x "$waiter" ] || { echo "build movraplayer and movra_wait_pixel first"; exit 1; }
secs=${MOVRA_BENCH_SECONDS:-5}
rounds=${MOVRA_BENCH_ROUNDS:-5}
work=$build/bench-preview
mkdir -p "$work"
file=$work/red_blue_120s_720p.flv
[ -s "$file" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "color=red:size=1280x720:rate=25:d=60,format=rgb24,geq=r='255-55*mod(N\,2)':g=0:b=0" \
  -f lavfi -i "color=blue:size=1280x720:rate=25:d=60,format=rgb24,geq=r=0:g=0:b='255-55*mod(N\,2)'" \
  -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -filter_complex "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]concat=n=2:v=1:a=0[v]" -map "[v]" -map 2:a -t 120 \
  -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -flvflags add_keyframe_index \
  -f flv "$file"

source "$(dirname "$0")/../common.sh"
start_display
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb XDG_DATA_HOME=$work/data

declare -A pid=() win=() X=() Y=() cx=() cy=() cw=() ch=()
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; kill $bench_wm $bench_xvfb 2>/dev/null || true' EXIT
# start_player NAME LEFT [VAR=VALUE...]: plays the file in a window at LEFT.
start_player() {
  local name=$1 left=$2 trace=$work/trace-$1.txt run=$work/run-$1
  shift 2
  mkdir -p "$run" && chmod 700 "$run"
  rm -f "$trace"
  env XDG_RUNTIME_DIR="$run" MOVRA_TRACE="$trace" "$@" "$player" "$file" &
  pid[$name]=$!
  pids+=($!)
  for _ in $(seq 200); do grep -q '^picture-shown 5 ' "$trace" 2>/dev/null && break; sleep 0.05; done
  grep -q '^picture-shown 5 ' "$trace" || { echo "the player ($name) showed no picture"; exit 1; }
  local w
  w=$(xdotool search --all --onlyvisible --pid "${pid[$name]}" --name MovraPlayer | head -1)
  win[$name]=$w
  xdotool windowmove --sync "$w" "$left" 0
  local geo
  geo=$(xdotool getwindowgeometry --shell "$w")
  X[$name]=$(sed -n 's/^X=//p' <<<"$geo")
  Y[$name]=$(sed -n 's/^Y=//p' <<<"$geo")
  read -r "cx[$name]" "cy[$name]" "cw[$name]" "ch[$name]" < <(grep '^qtcontrol ' "$trace" | tail -1 | cut -d' ' -f2-)
}
start_player on 0
start_player off 700 MOVRA_BENCH_NO_PREVIEW=1

# Pointer moves are relative to the window (its position as reported may
# leave out the frame); pixels are read at the screen point of the same spot.
track_y() { awk -v y="${cy[$1]}" -v h="${ch[$1]}" 'BEGIN { printf "%d", y + h - 40 + 4.95 + 4 }'; }
video_y() { echo $((cy[$1] + (ch[$1] - 40) / 2)); }
at() { awk -v x="${cx[$1]}" -v w="${cw[$1]}" -v f="$2" 'BEGIN { printf "%d", x + 16.5 + 8 + f * (w - 31 - 80 - 16) }'; }
move() { xdotool mousemove --window "${win[$1]}" "$2" "$3"; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/${pid[$1]}/status"; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

sleep 1
declare -A rss_before=()
for p in on off; do rss_before[$p]=$(rss_kb $p); done  # playing, no preview made yet
echo "preview on a 1280x720 H.264 file, window ${cw[on]}x${ch[on]}"
# The picture's middle: 160 x 90 for this 16:9 file, 4 above the track, its time under it.
pic_y=$(awk -v y="${cy[on]}" -v h="${ch[on]}" 'BEGIN { printf "%d", y + h - 40 + 4.95 - 4 - 110 + 2 + 45 }')
latencies=()
for f in 0.55 0.6 0.65 0.7 0.75 0.8 0.85 0.9 0.58 0.68 0.78 0.88; do
  move on "$(at on "$f")" "$(video_y on)"
  sleep 0.3  # the box hides: the video's red shows there
  x=$(at on "$f")
  latencies+=("$("$waiter" $((X[on] + x)) $((Y[on] + pic_y)) blue 2000 xdotool mousemove --window "${win[on]}" "$x" "$(track_y on)")")
done
printf "  picture after the pointer rests (ms): %s\n" "${latencies[*]}"
printf "  median %s ms (goal: within 120 ms)\n" "$(printf '%s\n' "${latencies[@]}" | median)"

# The whole process's CPU in nanoseconds: its threads' run time (finer than
# the 10 ms ticks of /proc/PID/stat), or the ticks when a thread came or went.
threads() { ls "/proc/${pid[$1]}/task" | sort | tr '\n' ' '; }
run_ns() { cat /proc/"${pid[$1]}"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
tick_ns() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f", ($14 + $15) * 1e9 / hz }' "/proc/${pid[$1]}/stat"; }
window() {  # window on|off: the same sweep of the track; prints cpu% shown/s
  local p=$1 t0 t1 n0 n1 k0 k1 th0 counter y f=0.05 step=0.02 end
  y=$(track_y "$p")
  move "$p" "$(at "$p" $f)" "$y"
  th0=$(threads "$p"); n0=$(run_ns "$p"); k0=$(tick_ns "$p"); t0=$(date +%s%N)
  end=$(( $(date +%s) + secs ))
  # Pictures of the video counted on screen, at a spot the box never covers.
  "$waiter" $((X[$p] + cx[$p] + 40)) $((Y[$p] + cy[$p] + 40)) count "$secs" >"$work/shown-$p" &
  counter=$!
  while [ "$(date +%s)" -lt "$end" ]; do
    move "$p" "$(at "$p" "$f")" "$y"
    sleep 0.04
    f=$(awk -v f="$f" -v s="$step" 'BEGIN { print f + s }')
    if awk -v f="$f" 'BEGIN { exit !(f > 0.95 || f < 0.05) }'; then step=$(awk -v s="$step" 'BEGIN { print -s }'); fi
  done
  wait "$counter"
  n1=$(run_ns "$p"); k1=$(tick_ns "$p"); t1=$(date +%s%N)
  [ "$(threads "$p")" = "$th0" ] || { n0=$k0; n1=$k1; }
  move "$p" "$(at "$p" 0.5)" "$(video_y "$p")"
  awk -v c="$((n1 - n0))" -v t="$((t1 - t0))" -v shown="$(cat "$work/shown-$p")" \
    'BEGIN { printf "%.2f %.2f\n", 100 * c / t, shown }'
}
declare -A cpu=() shown=()
ratios=""
for round in $(seq "$rounds"); do
  order="on off"
  [ $((round % 2)) = 0 ] && order="off on"
  declare -A this=()
  for p in $order; do
    read -r c s < <(window "$p")
    cpu[$p]+="$c "; shown[$p]+="$s "; this[$p]=$c
  done
  ratios+="$(awk -v a="${this[on]}" -v b="${this[off]}" 'BEGIN { printf "%.2f", a / b }') "
done
declare -A rss=()
for p in on off; do rss[$p]=$(rss_kb $p); done
printf "  %-26s %-36s %-36s %s\n" "sweeping the track" "cpu % (median)" "shown/s (median)" "rss MB"
for p in on off; do
  label=$([ $p = on ] && echo "with the preview" || echo "without (switched off)")
  printf "  %-26s %-36s %-36s %.1f\n" "$label" "${cpu[$p]}($(median <<<"${cpu[$p]}"))" \
    "${shown[$p]}($(median <<<"${shown[$p]}"))" "$(awk -v k="${rss[$p]}" 'BEGIN { print k / 1024 }')"
done
awk -v a="$(median <<<"${cpu[on]}")" -v b="$(median <<<"${cpu[off]}")" -v r="$ratios" \
  'BEGIN { printf "  CPU with / without the preview: %.2f of the medians; per round %s(goal <= 1.15)\n", a / b, r }'
awk -v on="${rss[on]}" -v off="${rss[off]}" -v b="${rss_before[on]}" \
  'BEGIN { printf "  memory: %.1f MB added since before the first preview, %.1f MB beside the player without it (goal <= 15)\n", (on - b) / 1024, (on - off) / 1024 }'
