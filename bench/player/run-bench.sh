#!/usr/bin/env bash
# The executable as a user runs it (`movraplayer FILE`), side by side in one
# run with mpv and ffplay, under one Xvfb display with openbox, sound to SDL's
# dummy driver (mpv: --ao=null). For each reference file (those of
# bench/stream/run-bench.sh): exec to first picture on screen (median of 5),
# then one watched play of N seconds: CPU of the whole process (% of one
# core), peak memory, and pictures shown per second sampled from the screen
# (movra_watch_player); for movraplayer also frame events and pictures
# painted per second from its test trace (MOVRA_TRACE); then peak memory in
# full screen (N/2 s), beside mpv's. Then the hand-off (a second start with a
# file while one plays, against `--version`: 3 rounds to each of 4 newly
# started players, first rounds reported), the cost while paused and after
# the end (CPU over 30 s), and behind the Open dialog: with nothing playing,
# and a play with and without it.
# usage: run-bench.sh [BUILD_DIR]   (MOVRA_BENCH_SECONDS=N: N s per play, default 20)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
watch_setup "${1:-build/release}"
secs=${MOVRA_BENCH_SECONDS:-20}
reference_files "$work"
make_file "$work/short.flv" 320x240 2 -c:v flv -b:v 500k -c:a libmp3lame -b:a 96k
watch_display

watched() {  # watched SECONDS PLAYER FILE
  case $2 in
    ours) "$watch" "$1" "$player" "$3" ;;
    mpv) "$watch" "$1" mpv --no-config --vo=x11 --ao=null --really-quiet "$3" ;;
    ffplay) "$watch" "$1" ffplay -loglevel quiet "$3" ;;
  esac
}
# The same in full screen on the 1920 x 1080 screen: mpv with --fs;
# movraplayer by Ctrl+Enter, as a user goes there, once its window shows.
watched_full() {  # watched_full SECONDS PLAYER FILE
  case $2 in
    ours)
      (
        for _ in $(seq 100); do
          w=$(xdotool search --onlyvisible --name MovraPlayer 2>/dev/null | head -1)
          [ -n "$w" ] && break
          sleep 0.1
        done
        sleep 1
        timeout 5 xdotool windowactivate --sync "$w" key ctrl+Return >/dev/null 2>&1 || true
      ) &
      "$watch" "$1" "$player" "$3"
      wait $! 2>/dev/null || true
      ;;
    mpv) "$watch" "$1" mpv --no-config --vo=x11 --ao=null --really-quiet --fs "$3" ;;
  esac
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
# Rate of "EVENT COUNT MS" trace lines between 2 s and the end of the watch.
rate() {
  awk -v e="$1" '$1 == e { if (!n0 && $3 >= 2000) { n0 = $2; t0 = $3 } if (n0) { n1 = $2; t1 = $3 } }
    END { if (t1 > t0) printf "%.2f", (n1 - n0) * 1000 / (t1 - t0); else printf "n/a" }' "$2"
}

for f in sd.flv hd.flv fhd.flv; do
  path=$work/$f
  echo "$f ($secs s watched)"
  printf "  %-11s %9s %8s %8s %9s %s\n" "" "first ms" "cpu %" "peak MB" "shown/s" "(trace: frames/s, painted/s)"
  declare -A first=() peak=() full=()
  for round in 1 2 3 4 5; do  # exec to first picture, interleaved
    for p in ours mpv ffplay; do
      first[$p]+="$(watched 0 $p "$path" | field first_ms) "
    done
  done
  for p in ours mpv ffplay; do
    trace=$work/trace.txt
    rm -f "$trace"
    line=$(MOVRA_TRACE=$trace watched "$secs" $p "$path")
    extra=""
    [ $p = ours ] && extra="($(rate frame-events "$trace"), $(rate picture-shown "$trace"))"
    printf "  %-11s %9s %8.1f %8.1f %9s %s\n" "$p" "$(echo ${first[$p]} | tr ' ' '\n' | median)" \
      "$(awk -v c="$(echo "$line" | field cpu_s)" -v w="$(echo "$line" | field wall_s)" 'BEGIN { print c / w * 100 }')" \
      "$(echo "$line" | field peak_mb)" "$(echo "$line" | field shown_per_s)" "$extra"
    peak[$p]=$(echo "$line" | field peak_mb)
  done
  for p in ours mpv; do
    full[$p]=$(watched_full "$((secs / 2))" $p "$path" | field peak_mb)
  done
  awk -v w="${peak[ours]}" -v wm="${peak[mpv]}" -v f="${full[ours]}" -v fm="${full[mpv]}" 'BEGIN {
    printf "  peak MB, movraplayer / mpv: window %.1f / %.1f (%.2fx), full screen %.1f / %.1f (%.2fx)\n",
      w, wm, w / wm, f, fm, f / fm }'
  unset first peak full
done

# The hand-off, under a display of its own.
bash "$(dirname "$0")/run-handoff.sh" "$build"

# CPU % of one core of a running process over 30 s (the kernel counts in
# hundredths of a second: over 10 s a step would be 0.1 %).
busy() {
  local a b
  a=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
  sleep 30
  b=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
  awk -v d=$((b - a)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", d / hz / 30 * 100 }'
}
echo "idle cost (% of one core over 30 s)"
"$player" "$work/short.flv" >/dev/null 2>&1 &
p=$!
sleep 5
echo "  movraplayer after the end: $(busy $p)"
kill $p; wait $p 2>/dev/null || true
"$player" "$work/sd.flv" >/dev/null 2>&1 &
p=$!
sleep 3
win=$(xdotool search --onlyvisible --name MovraPlayer 2>/dev/null | head -1)
timeout 5 xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
timeout 5 xdotool key space >/dev/null 2>&1 || true
sleep 1
echo "  movraplayer paused: $(busy $p)"
kill $p; wait $p 2>/dev/null || true
mpv --no-config --vo=x11 --ao=null --really-quiet --pause "$work/sd.flv" >/dev/null 2>&1 &
p=$!
sleep 3
echo "  mpv paused: $(busy $p)"
kill $p; wait $p 2>/dev/null || true

# Behind the Open dialog (Ctrl+O; its own loop runs the window's messages).
to_player() {  # to_player KEY: the key to the player's window
  local win
  win=$(xdotool search --onlyvisible --name MovraPlayer 2>/dev/null | head -1)
  timeout 5 xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  timeout 5 xdotool key "$1" >/dev/null 2>&1 || true
}
echo "behind the Open dialog (% of one core over 30 s; pictures painted per second from the trace)"
"$player" >/dev/null 2>&1 &
p=$!
sleep 3
to_player ctrl+o
sleep 2
echo "  movraplayer idle, dialog up: $(busy $p)"
kill $p; wait $p 2>/dev/null || true
for dialog in no yes; do
  trace=$work/trace.txt
  rm -f "$trace"
  MOVRA_TRACE=$trace "$player" "$work/fhd.flv" >/dev/null 2>&1 &
  p=$!
  sleep 3
  [ $dialog = no ] || to_player ctrl+o
  sleep 1
  cpu=$(busy $p)
  echo "  movraplayer playing fhd.flv, dialog $dialog: $cpu, painted/s $(rate picture-shown "$trace")"
  kill $p; wait $p 2>/dev/null || true
done
