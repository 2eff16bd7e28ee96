#!/usr/bin/env bash
# CI's share of the power-cut sweep: the sample installation, cut after a sample of its writes
# spread over every installer stage, each cut installed again and checked (runner sweep).
#
#   power_cut_sample.sh SOURCE_DIR BUILD_DIR CUTS
set -euo pipefail
source_dir=$1
build=$2
cuts=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
card=$(bash "$source_dir/tools/sample/make_sample.sh" "$build" "$work/sample")
"$build/tools/runner/runner" sweep --card "$card" --sample "$cuts"
