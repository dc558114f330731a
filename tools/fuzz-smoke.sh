#!/usr/bin/env bash
# Runs every fuzz target of a build folder for SECONDS, seeded with the media
# fixtures and the target's own seed folder (fuzz/seeds/NAME), in parallel.
set -euo pipefail
build=$(cd "${1:?usage: fuzz-smoke.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/make-fixtures.sh" "$build/fixtures"
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }

pids=()
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  work="$build/fuzz-work/$name"
  rm -rf "$work"; mkdir -p "$work/corpus"
  seeds=("$build"/fixtures/*.flv)
  [ -d "$root/fuzz/seeds/$name" ] && seeds+=("$root/fuzz/seeds/$name"/*)
  cp -f "${seeds[@]}" "$work/corpus/" 2>/dev/null || true
  ( cd "$work" && "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=262144 -print_final_stats=1 corpus >log.txt 2>&1 ) &
  pids+=("$!:$name")
done

status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz $name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-work/$name/log.txt" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $name: FAILED"; tail -n 60 "$build/fuzz-work/$name/log.txt"; status=1
  fi
done
exit $status
