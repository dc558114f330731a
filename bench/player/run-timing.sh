#!/usr/bin/env bash
# How late each picture reaches the screen, from inside the player: with the
# trace on, every new picture writes when its wake was due and how long after
# that the wake came, its paint began and ended and the window went to the
# display (microseconds). For the coded files of run-pictures.sh at 25,
# 29.97 and 50 pictures a second, in the default window and in full screen:
# the median and spread (ms) of each of those delays, of the paint itself,
# and of the intervals between the due times and between the flushes (the
# evenness the screen can show at best). The first 30 pictures are not counted.
# usage: run-timing.sh [BUILD_DIR]
#   MOVRA_BENCH_SECONDS=N  N s played per file (default 15)
set -euo pipefail
source "$(dirname "$0")/../common.sh"
watch_setup "${1:-build/release}"
secs=${MOVRA_BENCH_SECONDS:-15}
watch_display

# summary TRACE: one line of figures.
summary() {
  awk '$1 == "picture-timing" && ++n > 30 {
      due = $3 / 1000; wake = $4 / 1000; start = $5 / 1000; end = $6 / 1000; flush = $7 / 1000
      put("wake", wake); put("paint-start", start); put("paint", end - start); put("flush", flush)
      if (prev) { iv[++m] = due - prev; fiv[m] = due + flush - prevflush }
      prev = due; prevflush = due + flush
    }
    function put(k, v) { c[k]++; s[k] += v; q[k] += v * v; vals[k, c[k]] = v }
    function med(k,   i, j, t, a) {
      for (i = 1; i <= c[k]; ++i) a[i] = vals[k, i]
      for (i = 2; i <= c[k]; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return a[int((c[k] + 1) / 2)]
    }
    function sd(k) { return sqrt(q[k] / c[k] - (s[k] / c[k]) ^ 2) }
    # Intervals around the usual one only: a picture the player skipped is not spread.
    function ivsd(a, n,   i, mean, k, sum, sq, usual) {
      for (i = 1; i <= n; ++i) usual += a[i]; usual /= n
      for (i = 1; i <= n; ++i) if (a[i] > usual / 2 && a[i] < usual * 1.5) { k++; sum += a[i]; sq += a[i] ^ 2 }
      return k ? sqrt(sq / k - (sum / k) ^ 2) : 0
    }
    END {
      if (!c["wake"]) { print "no picture-timing lines"; exit }
      printf "%d pictures; median/sd ms: wake %.2f/%.2f paint-start %.2f/%.2f paint %.2f/%.2f flush %.2f/%.2f;", \
        c["wake"], med("wake"), sd("wake"), med("paint-start"), sd("paint-start"), med("paint"), sd("paint"), \
        med("flush"), sd("flush")
      printf " interval sd ms: due %.2f flush %.2f\n", ivsd(iv, m), ivsd(fiv, m)
    }' "$1"
}

echo "pictures from inside the player, $secs s a play"
for rate in 25 30000/1001 50; do
  name=coded-$(echo "$rate" | tr '/' '_').flv
  coded_file "$work/$name" "$rate"
  fps=$(awk -v r="$rate" 'BEGIN { split(r, p, "/"); printf "%.3f", p[2] ? p[1] / p[2] : p[1] }')
  for mode in window full; do
    keys=()
    [ "$mode" = full ] && keys=(--keys ctrl+Return)
    trace=$work/timing-$mode-$(echo "$rate" | tr '/' '_').trace
    rm -f "$trace"
    MOVRA_TRACE=$trace "$watch" --code "$fps" "${keys[@]}" "$secs" "$player" "$work/$name" >/dev/null
    printf "%7s %-6s %s\n" "$fps" "$mode" "$(summary "$trace")"
  done
done
