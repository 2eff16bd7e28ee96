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
# build/power-cut/, apart from the one `run.sh` installs onto). Shards may run side by side: the
# card is made aside and moved into place only when its bytes differ, so a sweep never sees it
# missing or half-written. Every argument goes to `runner sweep` (`scripts/power-cut.sh --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" >/dev/null
runner="$root/build/tools/runner/runner"
for argument in "$@"; do
  case "$argument" in
    --card|--card=*|-h|--help) exec "$runner" sweep "$@" ;;
  esac
done
sample="$root/build/power-cut"
mkdir -p "$sample"
fresh=$(mktemp -d "$sample/fresh.XXXXXX")
trap 'rm -rf "$fresh"' EXIT
made=$(bash "$root/tools/sample/make_sample.sh" "$root/build" "$fresh")
cmp -s "$made" "$sample/card.img" || mv -f "$made" "$sample/card.img"
rm -rf "$fresh"
exec "$runner" sweep --card "$sample/card.img" "$@"
