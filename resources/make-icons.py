#!/usr/bin/env python3
"""Draws the program's icons: three concentric rings with a sprout on top (the product logo).

    make-icons.py OUTPUT_FOLDER

writes ombrix.ico (window, resource 101), tray-connected.ico (102) and tray-idle.ico (103), each
with 16, 24, 32 and 48 pixel images in 32-bit colour. Run it again after changing the drawing;
the .ico files beside it are its output, kept in the tree so the build needs no drawing tools.
"""
import math
import struct
import sys
from pathlib import Path

SIZES = (16, 24, 32, 48)
SUPERSAMPLE = 4

# (red, green, blue) of the rings and of the sprout, per icon.
ICONS = {
    "ombrix.ico": ((0x8B, 0x7C, 0xFF), (0x38, 0xBD, 0xF8)),
    "tray-connected.ico": ((0x34, 0xD3, 0x99), (0x34, 0xD3, 0x99)),
    "tray-idle.ico": ((0xA2, 0x88, 0x7C), (0xA2, 0x88, 0x7C)),
}


def coverage(x, y):
    """Which part of the logo covers the point (unit square, y down): 0 none, 1 rings, 2 sprout."""
    cx, cy = 0.5, 0.56
    r = math.hypot(x - cx, y - cy)
    for radius, width in ((0.40, 0.075), (0.25, 0.07), (0.09, 0.09)):
        if abs(r - radius) <= width / 2 or (radius == 0.09 and r <= radius):
            return 1
    # Sprout: a short stem above the outer ring and two leaves.
    if abs(x - 0.5) <= 0.035 and 0.04 <= y <= 0.2:
        return 2
    for lx, ly in ((0.38, 0.08), (0.62, 0.08)):
        if ((x - lx) / 0.11) ** 2 + ((y - ly) / 0.05) ** 2 <= 1:
            return 2
    return 0


def image(size, ring, sprout):
    """BGRA rows, bottom row first, as the icon format wants them."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size - 1, -1, -1):
        row = bytearray()
        for px in range(size):
            hits = [0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    hits[coverage((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)] += 1
            alpha = (hits[1] + hits[2]) / (n * n)
            colour = sprout if hits[2] > hits[1] else ring
            row += bytes((colour[2], colour[1], colour[0], round(alpha * 255)))
        rows.append(bytes(row))
    return b"".join(rows)


def icon_file(ring, sprout):
    entries, blobs = [], []
    offset = 6 + 16 * len(SIZES)
    for size in SIZES:
        pixels = image(size, ring, sprout)
        mask_row = ((size + 31) // 32) * 4
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + mask_row * size, 0, 0, 0, 0)
        blob = header + pixels + bytes(mask_row * size)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(SIZES)) + b"".join(entries) + b"".join(blobs)


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    for name, (ring, sprout) in ICONS.items():
        (folder / name).write_bytes(icon_file(ring, sprout))


if __name__ == "__main__":
    main()
