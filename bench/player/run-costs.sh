#!/usr/bin/env bash
# Costs that must not grow with the file or with a setting, movraplayer beside
# mpv in the same run, under one Xvfb display with openbox (sound: SDL's dummy
# driver, mpv --ao=null):
# * bytes read by the whole process (rchar of /proc/PID/io) in its first 4 s,
#   on a 60-second and a 60-minute file of the same bit rate (median of 3
#   interleaved rounds): the long file's figure over the short one's;
# * CPU of the whole process (% of one core over N s, from 3 s on) on the
#   1280x720 reference file with the brightness at its default and raised to
#   its top (the stored setting; mpv --brightness=50), in the default window
#   and in full screen (Ctrl+Enter; mpv --fs), medians of 3 interleaved
#   rounds: raised over default.
# usage: run-costs.sh [BUILD_DIR]   (MOVRA_BENCH_SECONDS=N: N s per CPU figure, default 20)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=$(cd "${1:-build/release}" && pwd)
player=$build/host/movraplayer
# Any configuration of the folder has the player target, the run command's too.
cmake --build "$build" --target movraplayer >/dev/null
work=$build/bench-player  # the reference files are shared with run-bench.sh
mkdir -p "$work"
reference_files "$work"
make_file "$work/rate-60s.flv" 320x240 60 -c:v flv -b:v 200k -c:a libmp3lame -b:a 32k
make_file "$work/rate-60min.flv" 320x240 3600 -c:v flv -b:v 200k -c:a libmp3lame -b:a 32k
secs=${MOVRA_BENCH_SECONDS:-20}
start_display
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
start() {  # start PLAYER FILE [full]: runs it in the background, sets pid
  case $1 in
    ours) "$player" "$2" >/dev/null 2>&1 & ;;
    mpv) mpv --no-config --vo=x11 --ao=null --really-quiet ${3:+--fs} ${bright:+--brightness=50} "$2" \
      >/dev/null 2>&1 & ;;
  esac
  pid=$!
}

# The settings stores: as a first start writes them, and with the brightness
# at its top (the stored number after the key "lightnum").
export XDG_DATA_HOME=$work/data-default
if [ ! -d "$XDG_DATA_HOME" ]; then
  start ours "$work/sd.flv"
  sleep 3
  stop $pid
fi
rm -rf "$work/data-bright" && cp -r "$work/data-default" "$work/data-bright"
store=$(find "$work/data-bright" -name 'ridudoz.sol' | head -1)
[ -n "$store" ] || { echo "no settings store was written"; exit 1; }
python3 - "$store" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"lightnum") + len(b"lightnum")
assert data[at] == 0  # a number follows
data[at + 1:at + 9] = struct.pack(">d", 128)
open(sys.argv[1], "wb").write(data)
EOF

echo "bytes read in the first 4 s (MB, median of 3)"
declare -A read=()
for round in 1 2 3; do
  for p in ours mpv; do
    for f in rate-60s rate-60min; do
      start $p "$work/$f.flv"
      sleep 4
      read[$p-$f]+="$(awk '$1 == "rchar:" { printf "%.2f", $2 / 1e6 }' "/proc/$pid/io") "
      stop $pid
    done
  done
done
printf "  %-11s %8s %8s %8s\n" "" "60 s" "60 min" "ratio"
for p in ours mpv; do
  s=$(echo ${read[$p-rate-60s]} | tr ' ' '\n' | median)
  l=$(echo ${read[$p-rate-60min]} | tr ' ' '\n' | median)
  printf "  %-11s %8s %8s %8s\n" "$p" "$s" "$l" "$(awk -v a="$l" -v b="$s" 'BEGIN { printf "%.2f", a / b }')"
done

echo "CPU with the brightness raised (% of one core over $secs s, fhd.flv, median of 3)"
printf "  %-22s %8s %8s %8s\n" "" "default" "raised" "ratio"
for mode in window full; do
  for p in ours mpv; do
    declare -A cpu=()
    for round in 1 2 3; do
      for b in default bright; do
        export XDG_DATA_HOME=$work/data-$b
        bright=""
        [ $b = bright ] && bright=1
        start $p "$work/fhd.flv" ${mode/window/}
        sleep 2
        if [ $p = ours ] && [ $mode = full ]; then
          win=$(xdotool search --onlyvisible --name MovraPlayer 2>/dev/null | head -1)
          timeout 5 xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
          timeout 5 xdotool key ctrl+Return >/dev/null 2>&1 || true
        fi
        sleep 1
        a=$(ticks $pid)
        sleep "$secs"
        c=$(ticks $pid)
        stop $pid
        cpu[$b]+="$(awk -v d=$((c - a)) -v hz="$(getconf CLK_TCK)" -v s="$secs" 'BEGIN { printf "%.1f", d / hz / s * 100 }') "
      done
    done
    d=$(echo ${cpu[default]} | tr ' ' '\n' | median)
    r=$(echo ${cpu[bright]} | tr ' ' '\n' | median)
    printf "  %-22s %8s %8s %8s\n" "$p ($mode)" "$d" "$r" "$(awk -v a="$r" -v b="$d" 'BEGIN { printf "%.2f", a / b }')"
    unset cpu
  done
done
