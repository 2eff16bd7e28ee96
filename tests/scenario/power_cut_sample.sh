#!/usr/bin/env bash
# CI's share of the power-cut sweep: the sample installation, cut after a sample of its writes
# spread over every installer stage, each cut installed again and checked (runner sweep).
#
#   power_cut_sample.sh SOURCE_DIR BUILD_DIR CUTS
#
# Under ctest the sample comes from the setup test's folder (INSTALL_SAMPLE_DIR); the sweep only
# reads its card.
set -euo pipefail
source_dir=$1
build=$2
cuts=$3
if [ -n "${INSTALL_SAMPLE_DIR:-}" ]; then
  card=$INSTALL_SAMPLE_DIR/card.img
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  card=$(bash "$source_dir/tools/sample/make_sample.sh" "$build" "$work/sample")
fi
"$build/tools/runner/runner" sweep --card "$card" --sample "$cuts"
