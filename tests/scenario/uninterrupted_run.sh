#!/usr/bin/env bash
# The sample's installation once, uninterrupted, for every scenario that starts from it: the card
# and flash it leaves (reference.img, reference.flash), what the runner printed (out.txt) and its
# exit status (status).
#
#   uninterrupted_run.sh BUILD_DIR SAMPLE_DIR OUT_DIR
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: uninterrupted_run.sh BUILD_DIR SAMPLE_DIR OUT_DIR" >&2
  exit 2
fi
build=$1
sample=$2
out=$3
rm -rf "$out"
mkdir -p "$out"
cp --sparse=always "$sample/card.img" "$out/reference.img"
status=0
"$build/tools/runner/runner" install --card "$out/reference.img" --flash "$out/reference.flash" \
  >"$out/out.txt" 2>&1 || status=$?
echo "$status" >"$out/status"
