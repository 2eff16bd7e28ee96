#!/usr/bin/env python3
"""Writes the sample package's inputs, the same bytes on every run.

  sample_inputs.py OUT_DIR

OUT_DIR/firmware_low.bin and firmware_high.bin   the two flash images (DfuSe elements)
OUT_DIR/stage.bin                                 the updater stage file
OUT_DIR/resources/                                the new resource set
OUT_DIR/old_resources/                            the resource set already on the card
OUT_DIR/layout.txt                                addresses of the two images, one "name address" a line
"""

import os
import shutil
import sys

# Where the two images go: the first at the flash base, the second 256 KiB above it. Neither is a
# whole number of pages, so the last page of each is partly written.
FIRMWARE_IMAGES = [
    ("firmware_low.bin", 0x08000000, 190 * 1024 + 1000),
    ("firmware_high.bin", 0x08040000, 110 * 1024 + 333),
]
STAGE_SIZE = 48 * 1024
# The wireless module's images: network processor and application.
MODULE_IMAGES = [
    ("module_nwp.rps", 96 * 1024 + 77),
    ("module_m4.rps", 64 * 1024 + 5),
]

# Folder tree of the new set: (folder, number of files). Nested up to three levels.
NEW_TREE = [
    ("fonts", 12),
    ("icons", 8),
    ("icons/small", 40),
    ("icons/large", 40),
    ("icons/large/animated", 24),
    ("sounds", 16),
    ("apps/clock", 10),
    ("apps/clock/faces", 30),
    ("apps/weather", 10),
    ("apps/weather/maps", 20),
    ("apps/weather/maps/regions", 25),
    ("lang", 14),
    ("", 3),
]
# The old set: partly the same paths (replaced), partly paths the new set no longer has (removed).
OLD_TREE = [
    ("fonts", 10),
    ("icons/small", 30),
    ("legacy", 20),
    ("legacy/screens", 25),
    ("apps/clock", 6),
    ("apps/stopwatch", 12),
    ("apps/stopwatch/sounds", 9),
    ("", 2),
]
EXTENSIONS = [".bin", ".png", ".fnt", ".wav", ".json", ".txt"]


class Lcg:
    """A small generator with a fixed seed: identical output everywhere."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state

    def below(self, bound):
        return self.next() % bound

    def bytes(self, size):
        out = bytearray(size)
        for i in range(0, size, 4):
            word = self.next().to_bytes(4, "little")
            out[i:i + 4] = word[: min(4, size - i)]
        return bytes(out)


def firmware_image(seed, size):
    # Compressible like code: runs of a few instruction-like words between random words.
    rng = Lcg(seed)
    out = bytearray()
    while len(out) < size:
        if rng.below(4) == 0:
            out += rng.bytes(16)
        else:
            out += (0xBF00 | rng.below(256)).to_bytes(2, "little") * 8
    return bytes(out[:size])


def write_tree(root, tree, seed, version):
    rng = Lcg(seed)
    for folder, count in tree:
        path = os.path.join(root, folder)
        os.makedirs(path, exist_ok=True)
        for index in range(count):
            ext = EXTENSIONS[(index + len(folder)) % len(EXTENSIONS)]
            name = "%s_%03d%s" % (os.path.basename(folder) or "top", index, ext)
            # Mostly small files, a few larger ones, an empty one now and then.
            kind = rng.below(10)
            size = 0 if kind == 0 else rng.below(16 * 1024) if kind < 9 else 40 * 1024 + rng.below(24 * 1024)
            with open(os.path.join(path, name), "wb") as out:
                out.write(("%s v%d\n" % (name, version)).encode()[:size])
                out.write(rng.bytes(max(0, size - len(name) - 4)))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    for name in ("resources", "old_resources"):
        shutil.rmtree(os.path.join(out_dir, name), ignore_errors=True)
    os.makedirs(out_dir, exist_ok=True)

    with open(os.path.join(out_dir, "layout.txt"), "w") as layout:
        for seed, (name, address, size) in enumerate(FIRMWARE_IMAGES, start=1):
            with open(os.path.join(out_dir, name), "wb") as out:
                out.write(firmware_image(seed, size))
            layout.write("%s 0x%08X\n" % (name, address))
    with open(os.path.join(out_dir, "stage.bin"), "wb") as out:
        out.write(Lcg(99).bytes(STAGE_SIZE))
    for seed, (name, size) in enumerate(MODULE_IMAGES, start=50):
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(Lcg(seed).bytes(size))

    write_tree(os.path.join(out_dir, "resources"), NEW_TREE, 7, 2)
    write_tree(os.path.join(out_dir, "old_resources"), OLD_TREE, 3, 1)


if __name__ == "__main__":
    main()
