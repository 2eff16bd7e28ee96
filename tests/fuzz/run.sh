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

# The update library's parsers, over a storage in memory (tests/unit/update_lib/memory_storage).
update_lib=(
  "$root"/lib/mavo/core/mavo_string.cpp
  "$root"/lib/toolbox/{path,strint,hex,crc32_calc,crc32_calc_file,cjson_heap,compress}.cpp
  "$root"/lib/toolbox/tar/*.cpp "$root"/lib/toolbox/update_lib/*.cpp
  "$root"/lib/toolbox/stream/{stream,stream_cache,file_stream,buffered_file_stream}.cpp
  "$root"/platform/tar/*.cpp "$root"/platform/heatshrink/*.cpp
  "$root"/tests/unit/update_lib/memory_storage.cpp
)
rm -rf "$out/update_lib" && mkdir -p "$out/update_lib"
(cd "$out/update_lib" && clang++ "${flags[@]}" -include "$root/tests/unit/update_lib/zeroed_heap.h" -c "${update_lib[@]}")
for target in manifest_fuzz dfu_fuzz tar_archive_fuzz resource_manifest_fuzz; do
  clang++ "${flags[@]}" -o "$out/$target" "$root/tests/fuzz/$target.cpp" "$out"/update_lib/*.o -lcjson
done

# A small real archive gives the tar walk a head start.
mkdir -p "$out/corpus/lzss_fuzz" "$out/corpus/tar_fuzz" "$out/seed/tree/sub"
for target in manifest_fuzz dfu_fuzz tar_archive_fuzz resource_manifest_fuzz; do mkdir -p "$out/corpus/$target"; done
printf '{"version": 1, "target": 20, "updater_stage": "s.bin", "updater_stage_crc32": 123, "updater_dfu": " /a.dfu/ "}' \
  > "$out/corpus/manifest_fuzz/seed.json"
printf 'V:1\nT:1\nD:a\nD:a/b\nF:0123456789abcdef0123456789abcdef:5:a/b/c\nF:0123456789abcdef0123456789abcdef:1:x:y\n' \
  > "$out/corpus/resource_manifest_fuzz/seed"
if command -v tar >/dev/null; then
  printf 'data' > "$out/seed/tree/sub/file"
  ln -sf file "$out/seed/tree/sub/link"
  tar -C "$out/seed/tree" --format=gnu -cf "$out/corpus/tar_fuzz/seed.tar" sub
  { printf '\0'; cat "$out/corpus/tar_fuzz/seed.tar"; } > "$out/corpus/tar_archive_fuzz/seed.tar"
fi

for target in lzss_fuzz tar_fuzz manifest_fuzz dfu_fuzz tar_archive_fuzz resource_manifest_fuzz; do
  echo "== $target"
  "$out/$target" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus/$target"
done
