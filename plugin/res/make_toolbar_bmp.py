#!/usr/bin/env python3
"""Writes Toolbar.bmp, the plug-in's toolbar button: a 20 by 20 picture of a cube,
4 bits per pixel with the 16-colour system palette, uncompressed.

Run it again after changing the picture below; the build embeds Toolbar.bmp."""
import struct
import sys

# The 16 colours of the system palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# Picture characters to palette indexes: the toolbar grey behind the cube, a black
# outline, a light top, a teal left side and a navy right side.
INK = {'.': 7, 'k': 0, 'w': 15, 'c': 14, 't': 6, 'n': 4}
PICTURE = [
    "....................",
    ".........kk.........",
    ".......kkwwkk.......",
    ".....kkwwwwwwkk.....",
    "...kkwwwwwwwwwwkk...",
    "..kcwwwwwwwwwwwwck..",
    "..kttccwwwwwwccnnk..",
    "..kttttccwwccnnnnk..",
    "..kttttttkknnnnnnk..",
    "..kttttttkknnnnnnk..",
    "..kttttttkknnnnnnk..",
    "..kttttttkknnnnnnk..",
    "..kttttttkknnnnnnk..",
    "..kttttttkknnnnnnk..",
    "..kttttttkknnnnnnk..",
    "...kktttttknnnnkk...",
    ".....kktttknnkk.....",
    ".......kkttnkk......",
    ".........kk.........",
    "....................",
]


def main(path):
    width, height = 20, 20
    assert len(PICTURE) == height and all(len(row) == width for row in PICTURE)
    stride = ((width * 4 + 31) // 32) * 4
    rows = []
    for line in reversed(PICTURE):  # a DIB stores its bottom row first
        indexes = [INK[ch] for ch in line]
        packed = bytes((indexes[i] << 4) | indexes[i + 1] for i in range(0, width, 2))
        rows.append(packed + b'\0' * (stride - len(packed)))
    pixels = b''.join(rows)
    colours = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(colours)
    header = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    with open(path, 'wb') as out:
        out.write(header + info + colours + pixels)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'Toolbar.bmp')
