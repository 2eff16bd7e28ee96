#!/usr/bin/env bash
# A fuzz campaign outside CI: builds the fuzz targets with clang, libFuzzer, ASan and UBSan in
# build-fuzz/ and runs each for SECONDS (default 600) from its corpus. New inputs that widen
# coverage land in build-fuzz/corpus/<target>; crashes as build-fuzz/crash-* with the target's
# name in the log. Usage: fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
seconds=${1:-600}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2; }
shift || true
bash "$root/scripts/setup.sh"
cmake -S "$root" --preset fuzz >/dev/null
cmake --build "$root/build-fuzz" -- -j"$(nproc)" fuzz_targets
out=$root/build-fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(cd "$root/tests/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//'))
fi
bash "$root/tests/fuzz/seed_images.sh" "$out/seeds/fat_image_fuzz"
status=0
for target in "${targets[@]}"; do
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/tests/fuzz/corpus/$target" ] && seeds+=("$root/tests/fuzz/corpus/$target")
  [ -d "$out/seeds/$target" ] && seeds+=("$out/seeds/$target")
  echo "== $target: $seconds s"
  "$out/tests/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$out/crash-$target-" "$corpus" "${seeds[@]}" || status=1
done
exit $status
