#!/usr/bin/env bash
# The suite's smoke run of the fuzz targets: each replays its corpus and a few hundred inputs
# derived from it. Card images for the FAT target are made here with mkfs.fat and mkfs.exfat.
# Usage: smoke.sh BUILD_FOLDER TARGET...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
shift
bash "$here/seed_images.sh" "$out/seeds/fat_image_fuzz"
for target in "$@"; do
  folders=()
  [ -d "$here/corpus/$target" ] && folders+=("$here/corpus/$target")
  [ -d "$out/seeds/$target" ] && folders+=("$out/seeds/$target")
  echo "== $target"
  "$out/$target" "${folders[@]}"
done
