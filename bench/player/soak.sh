#!/usr/bin/env bash
# Hand-offs, round after round, to one running player under Xvfb with openbox
# (sound: SDL's dummy driver): a second start with a file, as the shell makes
# it, then two clicks on the seek bar. The files cycle through valid ones and
# broken ones (a file that is not FLV, whose box is dismissed with Return; an
# FLV cut short; an FLV whose tags are noise). After every round the
# player's resident memory, open descriptors and threads are read from /proc.
# Prints them every tenth of the run, then RSS at the end against RSS after
# round 10 (each the largest over the six rounds of one cycle, so both see
# every kind of file), and the hand-off times.
# usage: soak.sh [BUILD_DIR]   (MOVRA_SOAK_ROUNDS=N: N hand-offs, default 120;
#                               1000 for the long run)
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
player=$build/host/movraplayer
[ -x "$player" ] || { echo "build movraplayer first"; exit 1; }
rounds=${MOVRA_SOAK_ROUNDS:-120}
[ "$rounds" -ge 16 ] || { echo "MOVRA_SOAK_ROUNDS: at least 16"; exit 1; }
work=$build/bench-soak
mkdir -p "$work"

source "$(dirname "$0")/../common.sh"
make_file "$work/sd.flv" 320x240 20 -c:v flv -b:v 500k -c:a libmp3lame -b:a 96k
make_file "$work/hd.flv" 640x360 20 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k
make_file "$work/short.flv" 320x240 2 -c:v flv -b:v 500k -c:a libmp3lame -b:a 96k
printf 'not a video at all\n' >"$work/text.flv"
[ -s "$work/cut.flv" ] || head -c 300000 "$work/hd.flv" >"$work/cut.flv"
if [ ! -s "$work/noise.flv" ]; then  # the header and the first tag of a real file, then noise
  head -c 2048 "$work/sd.flv" >"$work/noise.flv"
  head -c 400000 /dev/urandom >>"$work/noise.flv"
fi
files=(sd text hd cut short noise)  # one cycle; "text" shows the box

start_display
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp/
rm -rf "$work/run" "$work/tmp" "$work/data"
mkdir -p "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
trace=$work/trace.txt
rm -f "$trace"

MOVRA_TRACE=$trace "$player" "$work/sd.flv" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; kill $bench_wm $bench_xvfb 2>/dev/null || true' EXIT
count() { local n; n=$(grep -c -F -- "$1" "$trace" 2>/dev/null) || true; echo "${n:-0}"; }
for _ in $(seq 100); do [ "$(count 'title sd MovraPlayer')" -gt 0 ] && break; sleep 0.1; done
win=$(xdotool search --onlyvisible --name MovraPlayer | head -1)
read -r cx cy cw ch < <(grep '^qtcontrol ' "$trace" | tail -1 | cut -d' ' -f2-)
seek_y=$((cy + ch - 31))  # the seek bar's track (the bar is 40 px high)

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
threads() { awk '/^Threads/ { print $2 }' "/proc/$pid/status"; }
fds() { ls "/proc/$pid/fd" | wc -l; }
samples=$work/samples.txt
: >"$samples"
printf "%6s %9s %5s %8s %8s\n" round "RSS MB" fds threads "hand-off ms"
every=$((rounds / 10))
for round in $(seq "$rounds"); do
  name=${files[$(((round - 1) % ${#files[@]}))]}
  boxes=$(count messagebox)
  t0=$(date +%s%N)
  timeout 20 "$player" "$work/$name.flv" >/dev/null 2>&1 || echo "round $round: the hand-off of $name.flv failed"
  ms=$((($(date +%s%N) - t0) / 1000000))
  if [ "$name" = text ]; then
    for _ in $(seq 100); do [ "$(count messagebox)" -gt "$boxes" ] && break; sleep 0.05; done
    sleep 0.2
    xdotool key Return  # the box is the active window
  fi
  sleep 0.5
  for x in $((cx + 30 + RANDOM % (cw - 160))) $((cx + 30 + RANDOM % (cw - 160))); do
    xdotool mousemove --window "$win" "$x" "$seek_y" click 1
    sleep 0.25
  done
  kill -0 $pid 2>/dev/null || { echo "round $round: the player has ended"; exit 1; }
  echo "$round $(rss) $(fds) $(threads) $ms" >>"$samples"
  if [ $((round % every)) -eq 0 ] || [ "$round" -eq 10 ]; then
    tail -1 "$samples" | awk '{ printf "%6d %9.1f %5d %8d %8d\n", $1, $2 / 1024, $3, $4, $5 }'
  fi
done
kill $pid
wait $pid 2>/dev/null || true

# Largest RSS over the cycle that ends at round N.
cycle_max() { awk -v n="$1" -v k=${#files[@]} '$1 > n - k && $1 <= n { if ($2 > m) m = $2 } END { print m }' "$samples"; }
early=$(cycle_max 10)
late=$(cycle_max "$rounds")
awk -v a="$early" -v b="$late" -v n="$rounds" 'BEGIN {
  printf "RSS after 10 hand-offs %.1f MB, after %d %.1f MB: %.3fx (%+.1f KB a hand-off)\n",
    a / 1024, n, b / 1024, b / a, (b - a) / (n - 10) }'
awk 'NR == 10 { f0 = $3; t0 = $4 } { f = $3; t = $4; if ($3 > fm) fm = $3; if ($4 > tm) tm = $4 }
  END { printf "fds after 10 %d, at the end %d (most %d); threads after 10 %d, at the end %d (most %d)\n", f0, f, fm, t0, t, tm }' "$samples"
awk '{ print $5 }' "$samples" | sort -n | awk '{ v[NR] = $1 } END {
  printf "hand-off ms: median %d, slowest %d\n", v[int((NR + 1) / 2)], v[NR] }'
