#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer straight from the sources and runs each one for
# a few seconds. Usage: run.sh [output folder] (FUZZ_SECONDS overrides the time per target).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-10}
mkdir -p "$out"

flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root")
clang++ "${flags[@]}" -o "$out/lzss_fuzz" "$root/tests/fuzz/lzss_fuzz.cpp" "$root"/platform/heatshrink/*.cpp
clang++ "${flags[@]}" -o "$out/tar_fuzz" "$root/tests/fuzz/tar_fuzz.cpp" "$root"/platform/tar/*.cpp

# A small real archive gives the tar walk a head start.
mkdir -p "$out/corpus/lzss_fuzz" "$out/corpus/tar_fuzz" "$out/seed/tree/sub"
if command -v tar >/dev/null; then
  printf 'data' > "$out/seed/tree/sub/file"
  ln -sf file "$out/seed/tree/sub/link"
  tar -C "$out/seed/tree" --format=gnu -cf "$out/corpus/tar_fuzz/seed.tar" sub
fi

for target in lzss_fuzz tar_fuzz; do
  echo "== $target"
  "$out/$target" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus/$target"
done
