#!/usr/bin/env bash
# The power-cut sweep: installs once, then cuts the power after each card block write and flash
# erase or program of that installation, installs again on what the cut left, and checks that
# the flash, the wireless module's images and every file on the card end as without the cut and
# that fsck finds the card's volume clean. Prints a table by installer stage and, for each cut
# that did not recover, the command that repeats it.
#
#   scripts/power-cut.sh [--card IMAGE [--flash FILE]] [--step N | --sample N | --cut K,...]
#                        [--shard I/N] [--jobs N] [--keep DIR]
#
# Without --card it sweeps the sample package's installation (tools/sample, card in
# build/sample/). Every argument goes to `runner sweep` (`scripts/power-cut.sh --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" >/dev/null
runner="$root/build/tools/runner/runner"
for argument in "$@"; do
  case "$argument" in
    --card|--card=*) exec "$runner" sweep "$@" ;;
  esac
done
card=$(bash "$root/tools/sample/make_sample.sh" "$root/build" "$root/build/sample")
exec "$runner" sweep --card "$card" "$@"
