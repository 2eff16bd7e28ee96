#!/usr/bin/env bash
# Regenerates the six compiled fonts in lib/lvgl_addons/fonts from Debian's misc-fixed fonts
# (xfonts-base; pcf2bdf reads them). Usage: make_fonts.sh [path/to/fontgen]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fontgen=${1:-$root/build/tools/fontgen/fontgen}
misc=/usr/share/fonts/X11/misc
if [ "${1:-}" = "--help" ]; then
  echo "usage: make_fonts.sh [path/to/fontgen]"; exit 0
fi
[ -x "$fontgen" ] || { echo "make_fonts.sh: no fontgen at $fontgen (build the fontgen target)" >&2; exit 1; }
[ -d "$misc" ] || { echo "make_fonts.sh: $misc missing (install xfonts-base)" >&2; exit 1; }
cd "$root"
out=lib/lvgl_addons/fonts
"$fontgen" --name lv_font_tiny_6 --line-height 5 --base-line 1 --blank 0x7F --source $misc/4x6.pcf.gz:0x20-0x7F -o "$out/lv_font_tiny_6.cpp"
"$fontgen" --name lv_font_tiny5_8 --line-height 7 --base-line 1 \
  --source $misc/5x7.pcf.gz:0x20-0x7E,0x221E,0x25B6,0x25B9,0x25C3 -o "$out/lv_font_tiny5_8.cpp"
"$fontgen" --name lv_font_cubic_12 --line-height 13 --base-line 4 --kerning --fallback lv_font_tiny5_8 \
  --source $misc/6x13.pcf.gz:0x20-0x7E,0x221E -o "$out/lv_font_cubic_12.cpp"
"$fontgen" --name lv_font_ark_numerals_regular_10 --line-height 7 --base-line 0 \
  --source $misc/5x7.pcf.gz:0x30-0x3A,0x68,0x6D -o "$out/lv_font_ark_numerals_regular_10.cpp"
"$fontgen" --name lv_font_ark_regular_10 --line-height 10 --base-line 2 \
  --source $misc/6x10.pcf.gz:0x20-0x7E --source $misc/5x8.pcf.gz:0x25B6,0x25B9,0x25C3 -o "$out/lv_font_ark_regular_10.cpp"
"$fontgen" --name lv_font_ark_regular_20 --line-height 20 --base-line 4 \
  --source $misc/10x20.pcf.gz:0x20-0x7E,0x25B6,0x25B9,0x25C3 -o "$out/lv_font_ark_regular_20.cpp"
