#!/usr/bin/env bash
# Small card images that seed the FAT target, laid out as the device's cards are: a partition
# table with a small first volume and the main volume second (FAT12 and FAT16, or FAT12 and
# exFAT), with folders, long names and a few files, made and filled by tools nobody here wrote.
# The compact-*.img cards keep what is not zero in their first 64 KB, the fuzzer's input limit,
# and leave the rest of their volumes to the zeros the FAT target reads after its input.
# Usage: seed_images.sh FOLDER
set -euo pipefail
dir=$1
mkdir -p "$dir"
[ -f "$dir/fat.img" ] && [ -f "$dir/exfat.img" ] && [ -f "$dir/compact-fat16.img" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'hello' > "$work/a long file name.txt"
head -c 5000 /dev/zero | tr '\0' 'x' > "$work/B.BIN"

first=64 first_size=1024 second=1088 second_size=5056  # sectors
partition_table() {  # image type-of-second [first first-size second second-size]
  [ $# -eq 6 ] || set -- "$1" "$2" "$first" "$first_size" "$second" "$second_size"
  python3 - "$@" <<'PY'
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
# compact_card image type-of-second sectors-of-second mkfs-command...: FAT12 on sectors 1-68 (the
# smallest mkfs.fat makes), the second volume from sector 69, the image cut to 128 sectors. The
# second volume's metadata and files must lie in its first 59 sectors.
compact_card() {
  local image=$1 kind=$2 sectors=$3
  shift 3
  rm -f "$image" "$work/first.img" "$work/second.img"
  truncate -s $(( 68 * 512 )) "$work/first.img"
  mkfs.fat -F 12 -s 1 -r 16 -n BACKUP "$work/first.img" >/dev/null
  fill "$work/first.img" 0
  truncate -s $(( sectors * 512 )) "$work/second.img"
  "$@" "$work/second.img" >/dev/null
  fill "$work/second.img" 0
  truncate -s $(( 128 * 512 )) "$image"
  partition_table "$image" "$kind" 1 68 69 "$sectors"
  dd if="$work/first.img" of="$image" bs=512 seek=1 conv=notrunc status=none
  dd if="$work/second.img" of="$image" bs=512 seek=69 count=59 conv=notrunc status=none
}
compact_card "$dir/compact-fat12.img" 01 96 mkfs.fat -F 12 -s 1 -r 16 -n MAIN
compact_card "$dir/compact-fat16.img" 06 4200 mkfs.fat -F 16 -s 1 -r 16 -f 1 -n MAIN
make_card "$dir/fat.img" fat
make_card "$dir/exfat.img" exfat || { rm -f "$dir/exfat.img"; touch "$dir/exfat.img"; }
