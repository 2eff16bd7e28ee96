#!/usr/bin/env bash
# Builds the sample update package and a card image that holds it beside an older resource set,
# the same bytes on every run.
#
#   make_sample.sh BUILD_DIR OUT_DIR
#
# OUT_DIR/inputs/    what the package is made of (tools/sample/sample_inputs.py)
# OUT_DIR/package/   the package, as the package builder writes it
# OUT_DIR/card.img   a card: the old resources and their /ext/Manifest, the package under
#                    /ext/update/sample and the pointer file /ext/.sys_update.txt
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: make_sample.sh BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)
package="$build/tools/package/package"
card="$build/tools/card/card"

# Fixed creation times keep the resource manifests identical from run to run.
new_time=1735689600
old_time=1704067200
card_package_dir=/update/sample

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/package" "$out/old_package" "$out/card.img" "$out/pointer.txt"

python3 "$here/sample_inputs.py" "$out/inputs"
dfu_args=()
while read -r name address; do
  dfu_args+=(--dfu "$address:$out/inputs/$name")
done < "$out/inputs/layout.txt"

"$package" build --out "$out/package" --stage "$out/inputs/stage.bin" "${dfu_args[@]}" \
  --sil-radio-fw "$out/inputs/module_nwp.rps" --sil-fw "$out/inputs/module_m4.rps" \
  --resources "$out/inputs/resources" --name "Sample update" --timestamp "$new_time" >/dev/null

# The older set as an earlier package installed it: its files and its Manifest at the root.
"$package" build --out "$out/old_package" --stage "$out/inputs/stage.bin" \
  --resources "$out/inputs/old_resources" --name "Older resources" --timestamp "$old_time" >/dev/null
mkdir -p "$out/old_package/extracted"
tar -xf "$out/old_package/resources.tar" -C "$out/old_package/extracted"

"$card" create "$out/card.img" --size 320M >/dev/null
for entry in "$out/old_package/extracted"/*; do
  "$card" put "$out/card.img" ext "$entry" "/$(basename "$entry")" >/dev/null
done
"$card" mkdir "$out/card.img" ext "$(dirname "$card_package_dir")" >/dev/null
"$card" put "$out/card.img" ext "$out/package" "$card_package_dir" >/dev/null
"$package" pointer "$out/pointer.txt" "/ext$card_package_dir/update.json" >/dev/null
"$card" put "$out/card.img" ext "$out/pointer.txt" /.sys_update.txt >/dev/null
echo "$out/card.img"
