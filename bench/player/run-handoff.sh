#!/usr/bin/env bash
# The hand-off: a second start with a file while one plays (`movraplayer
# sd.flv` while hd.flv plays), from exec to exit, against `movraplayer
# --version` in the same rounds, under an Xvfb display of its own with
# openbox (sound: SDL's dummy driver). 3 rounds to each of 4 newly started
# players, 2 s after each start; the first round of each is reported apart
# (it used to pay for what a new player had not done yet). Each round's
# ratio is against the median --version of the run.
# usage: run-handoff.sh [BUILD_DIR]   (MOVRA_BENCH_PLAYERS=N new players,
#   default 4; MOVRA_BENCH_PLAYER=P measures another executable)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=$(cd "${1:-build/release}" && pwd)
player=${MOVRA_BENCH_PLAYER:-$build/host/movraplayer}
[ -n "${MOVRA_BENCH_PLAYER:-}" ] || cmake --build "$build" --target movraplayer >/dev/null
[ -x "$player" ] || { echo "build movraplayer first"; exit 1; }
work=$build/bench-player
mkdir -p "$work"
reference_files "$work"
watch_display

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Milliseconds of one run of a command, to a tenth.
ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 1e6 }'
}
echo "hand-off (${MOVRA_BENCH_PLAYERS:-4} new players, 3 rounds each, ms)"
v=(); h=(); first=()
for _ in $(seq "${MOVRA_BENCH_PLAYERS:-4}"); do
  "$player" "$work/hd.flv" >/dev/null 2>&1 &
  running=$!
  sleep 2
  for i in 1 2 3; do  # --version alone moves by 20 ms between runs here
    v+=("$(ms "$player" --version)")
    h+=("$(ms "$player" "$work/sd.flv")")
    [ "$i" = 1 ] && first+=("${h[-1]}")
    sleep 0.5
  done
  kill $running 2>/dev/null || true
  wait $running 2>/dev/null || true
done
vm=$(printf "%s\n" "${v[@]}" | median)
hm=$(printf "%s\n" "${h[@]}" | median)
hx=$(printf "%s\n" "${h[@]}" | sort -n | tail -1)
ratio() { awk -v a="$1" -v b="$vm" 'BEGIN { printf "%.2f", a / b }'; }
echo "  --version $vm   second start with a file: median $hm ($(ratio "$hm")x), slowest $hx ($(ratio "$hx")x)"
echo "  first rounds: $(for t in "${first[@]}"; do printf "%s (%sx) " "$t" "$(ratio "$t")"; done)"
# Each round also against its own --version, which moves with the machine's load.
echo "  every round, --version / hand-off (ratio): $(for k in "${!h[@]}"; do
  printf "%s/%s (%s) " "${v[k]}" "${h[k]}" "$(awk -v a="${h[k]}" -v b="${v[k]}" 'BEGIN { printf "%.2f", a / b }')"; done)"
