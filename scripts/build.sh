#!/usr/bin/env bash
# Configures and builds everything. Usage: build.sh [--preset NAME] [ninja targets...]
# Presets (CMakePresets.json): default (g++ with the training run's profile, build/), clang
# (clang++, build-clang/), sanitize (g++ with ASan and UBSan, build-asan/).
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
# The default build is optimised with the counts of a training run (scripts/profile.sh); the
# compiler cannot tell that the counts changed, so a newer profile than build/'s rebuilds it.
trained="$root/build-profile/data/complete"
if [ "$preset" = default ]; then
  if [ "$(cat "$trained" 2>/dev/null)" != "$root" ] && ! bash "$root/scripts/profile.sh"; then
    echo "build.sh: no profile, so build/ is optimised without one" >&2
  fi
  if [ -f "$trained" ] && [ "$trained" -nt "$root/build/.profile" ]; then
    rm -rf "$root/build"
  fi
fi
cmake -S "$root" --preset "$preset" >/dev/null
cmake --build "$root/$dir" -- -j"$(nproc)" "$@"
if [ "$preset" = default ] && [ -f "$trained" ]; then touch "$root/build/.profile"; fi
