#!/usr/bin/env bash
# Small card images that seed the FAT target, laid out as the device's cards are: a partition
# table with a small first volume and the main volume second (FAT12 and FAT16, or FAT12 and
# exFAT), with folders, long names and a few files, made and filled by tools nobody here wrote.
# Usage: seed_images.sh FOLDER
set -euo pipefail
dir=$1
mkdir -p "$dir"
[ -f "$dir/fat.img" ] && [ -f "$dir/exfat.img" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'hello' > "$work/a long file name.txt"
head -c 5000 /dev/zero | tr '\0' 'x' > "$work/B.BIN"

first=64 first_size=1024 second=1088 second_size=5056  # sectors
partition_table() {  # image type-of-second
  python3 - "$1" "$2" "$first" "$first_size" "$second" "$second_size" <<'PY'
import struct, sys
image, second_type, *sectors = sys.argv[1], int(sys.argv[2], 16), *map(int, sys.argv[3:])
entries = b''.join(struct.pack('<B3sB3sII', 0, b'\0\0\0', kind, b'\0\0\0', start, size)
                   for kind, start, size in ((0x01, sectors[0], sectors[1]), (second_type, sectors[2], sectors[3])))
with open(image, 'r+b') as f:
    f.seek(446); f.write(entries + bytes(32) + b'\x55\xaa')
PY
}
fill() {  # image byte-offset
  export MTOOLS_SKIP_CHECK=1
  mmd -i "$1@@$2" ::/folder ::/folder/deeper
  mcopy -i "$1@@$2" "$work/a long file name.txt" "$work/B.BIN" ::/folder/
  mcopy -i "$1@@$2" "$work/B.BIN" ::/
}
make_card() {  # image second-kind
  rm -f "$1"
  truncate -s $(( (second + second_size) * 512 )) "$1"
  mkfs.fat -F 12 --offset "$first" -n BACKUP "$1" $(( first_size / 2 )) >/dev/null
  fill "$1" $(( first * 512 ))
  if [ "$2" = fat ]; then
    partition_table "$1" 06
    mkfs.fat -F 16 -s 1 --offset "$second" -n MAIN "$1" $(( second_size / 2 )) >/dev/null
    fill "$1" $(( second * 512 ))
  else
    partition_table "$1" 07
    truncate -s $(( second_size * 512 )) "$work/main.img"
    mkfs.exfat -L main "$work/main.img" >/dev/null
    dd if="$work/main.img" of="$1" bs=512 seek="$second" conv=notrunc status=none
  fi
}
make_card "$dir/fat.img" fat
make_card "$dir/exfat.img" exfat || { rm -f "$dir/exfat.img"; touch "$dir/exfat.img"; }
