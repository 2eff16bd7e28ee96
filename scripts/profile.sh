#!/usr/bin/env bash
# Trains the profile that the optimised build (build/) is compiled with: builds the device runner
# and the package and card tools with counting code in build-profile/, installs the sample package
# on that runner once, and leaves the counts in build-profile/data. build.sh runs it when there is
# no profile yet and then rebuilds build/ with it; run it again after large changes to the twin or
# the firmware (code that changed since only loses the profile's help, never its correctness).
set -euo pipefail
if [ "${1:-}" = "--help" ]; then
  echo "usage: scripts/profile.sh   trains the compiler profile in build-profile/ (build.sh runs it when missing)"
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
tree="$root/build-profile"
data="$tree/data"
sample="$tree/sample"
rm -rf "$data"
trap 'rm -rf "$data"' ERR
cmake -S "$root" --preset profile >/dev/null
cmake --build "$tree" -- -j"$(nproc)" runner package card >/dev/null
card=$(bash "$root/tools/sample/make_sample.sh" "$tree" "$sample")
rm -rf "$sample/flash.bin" "$sample/pictures"
if ! "$tree/tools/runner/runner" install --card "$card" --flash "$sample/flash.bin" --pictures "$sample/pictures" \
  >"$sample/install.log" 2>&1; then
  echo "profile.sh: the training install failed; its log is $sample/install.log" >&2
  rm -rf "$data"
  exit 1
fi
# Static functions are known in the counts by their source path: a tree that moved trains anew.
printf '%s\n' "$root" > "$data/complete"
