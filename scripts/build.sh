#!/usr/bin/env bash
# Configures and builds everything. Usage: build.sh [--preset NAME] [ninja targets...]
# Presets (CMakePresets.json): default (g++, build/), clang (clang++, build-clang/),
# sanitize (g++ with ASan and UBSan, build-asan/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=default
if [ "${1:-}" = "--preset" ]; then
  [ $# -ge 2 ] || { echo "build.sh: --preset needs a name (default, clang, sanitize)" >&2; exit 2; }
  preset=$2
  shift 2
fi
case "$preset" in
  default) dir=build ;;
  clang) dir=build-clang ;;
  sanitize) dir=build-asan ;;
  *) echo "build.sh: unknown preset '$preset' (default, clang, sanitize)" >&2; exit 2 ;;
esac
bash "$root/scripts/setup.sh"
cmake -S "$root" --preset "$preset" >/dev/null
cmake --build "$root/$dir" -- -j"$(nproc)" "$@"
