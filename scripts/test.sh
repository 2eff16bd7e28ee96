#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test under CTest.
# Usage: test.sh [--sanitize] [ctest arguments...]
#   --sanitize  builds with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
#               the suite there (the twin's sanitizer options are built into every executable).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=default
dir=build
if [ "${1:-}" = "--sanitize" ]; then
  preset=sanitize
  dir=build-asan
  shift
fi
bash "$root/scripts/build.sh" --preset "$preset"
cd "$root/$dir"
ctest --output-on-failure -j"$(nproc)" "$@"
