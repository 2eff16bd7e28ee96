#!/usr/bin/env bash
# The main job: installs what is missing, builds, then runs the installer firmware on the
# simulated board. Without arguments it installs the sample package (tools/sample): builds the
# package, puts it on a card image beside an older resource set, boots the device with that card
# and an erased flash, and prints the log port with the installer's progress reports; the card
# and flash images stay in build/sample/ for inspection, the pictures of both displays at the end
# in build/sample/pictures/. `run.sh serve` opens the device in a browser page on 127.0.0.1 with
# the sample card offered. Other arguments go to the device runner.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" >/dev/null
runner="$root/build/tools/runner/runner"
sample="$root/build/sample"
# `run.sh serve [OPTIONS]`: the browser page, offering the sample card.
if [ "${1:-}" = serve ]; then
  card=$(bash "$root/tools/sample/make_sample.sh" "$root/build" "$sample")
  exec "$runner" serve --card "$card" --out "$sample/serve" "${@:2}"
fi
if [ $# -gt 0 ]; then
  exec "$runner" "$@"
fi
card=$(bash "$root/tools/sample/make_sample.sh" "$root/build" "$sample")
rm -rf "$sample/flash.bin" "$sample/module" "$sample/pictures"
exec "$runner" install --card "$card" --flash "$sample/flash.bin" --module "$sample/module" \
  --pictures "$sample/pictures"
