#!/usr/bin/env python3
"""Draws the launcher icon (a blue tile with a white arrow into a box) and
writes it as a Windows .ico with 16, 32 and 48 pixel images (32-bit BMP)."""
import struct
import sys


def pixel(size, x, y):
    # Coordinates scaled to a 16-unit grid, so every size shows the same shape.
    u, v = x * 16.0 / size, y * 16.0 / size
    inside_tile = 1 <= u < 15 and 1 <= v < 15
    if not inside_tile:
        return (0, 0, 0, 0)
    box = (3 <= u < 13 and 8 <= v < 13) and not (4.5 <= u < 11.5 and 8 <= v < 11.5)
    shaft = 7 <= u < 9 and 3 <= v < 9
    head = 5 <= v < 10 and abs(u - 8) < (10 - v) and v >= 7
    if box or shaft or head:
        return (255, 255, 255, 255)
    return (200, 110, 30, 255)  # BGR order: a deep blue


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up rows
        rows.append(b"".join(bytes(pixel(size, x, y)) for x in range(size)))
    mask_row = b"\x00" * (((size + 31) // 32) * 4)
    return header + b"".join(rows) + mask_row * size


def main(path):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
