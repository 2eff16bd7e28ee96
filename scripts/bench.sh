#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its own figures, and the comparative ones a
# "ratio:" line (figure, reference from the same run, ratio, goal). Ends with one table of them.
set -euo pipefail
if [ "${1:-}" = "--help" ]; then
  echo "usage: scripts/bench.sh   builds, runs every benchmark under build/tests/bench, ends with a table of ratios"
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" >/dev/null
ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
for bench in "$root"/build/tests/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" | tee >(grep '^ratio: ' >>"$ratios") || echo "$(basename "$bench") failed"
done
sleep 0.1
echo
echo "== ratios (each figure and its reference from the same run)"
{
  echo "benchmark | figure | reference | ratio | goal"
  sed 's/^ratio: //' "$ratios"
} | column -t -s '|'
