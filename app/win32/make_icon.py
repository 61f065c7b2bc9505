#!/usr/bin/env python3
"""Draws Kavrel's icon and writes it as a Windows .ico file.

A blue rounded square with a white arrow pointing down onto a white bar: a
download. Each size is drawn from the same shapes, 4 x 4 samples a pixel, so
edges are smooth at every size. The output depends on nothing but this file
and Python's own zlib: the same bytes on every machine with the same Debian.

    make_icon.py kavrel.ico [picture.png]

The second argument also writes the 256-pixel picture as a PNG, to look at.
"""

import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
SAMPLES = 4

BACKGROUND_TOP = (0x2F, 0x80, 0xED)
BACKGROUND_BOTTOM = (0x1A, 0x4F, 0xB8)
FOREGROUND = (0xFF, 0xFF, 0xFF)


def in_rounded_square(x, y):
    margin, radius = 0.04, 0.19
    low, high = margin + radius, 1.0 - margin - radius
    cx = min(max(x, low), high)
    cy = min(max(y, low), high)
    if not (margin <= x <= 1.0 - margin and margin <= y <= 1.0 - margin):
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def in_mark(x, y):
    # The arrow's shaft and head, then the bar it points at.
    if 0.43 <= x <= 0.57 and 0.17 <= y <= 0.50:
        return True
    if 0.46 <= y <= 0.72:
        half_width = 0.27 * (0.72 - y) / 0.26
        if abs(x - 0.5) <= half_width:
            return True
    return 0.22 <= x <= 0.78 and 0.78 <= y <= 0.86


def draw(size):
    """Rows of (r, g, b, a) from the top, straight alpha."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for row in range(size):
        pixels = []
        for column in range(size):
            inside = mark = 0
            for sy in range(SAMPLES):
                y = (row * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (column * SAMPLES + sx + 0.5) * step
                    if in_rounded_square(x, y):
                        inside += 1
                        if in_mark(x, y):
                            mark += 1
            total = SAMPLES * SAMPLES
            if inside == 0:
                pixels.append((0, 0, 0, 0))
                continue
            t = (row + 0.5) / size
            background = [round(a + (b - a) * t) for a, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM)]
            share = mark / inside
            colour = tuple(round(b + (f - b) * share) for b, f in zip(background, FOREGROUND))
            pixels.append(colour + (round(255 * inside / total),))
        rows.append(pixels)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit bottom-up bitmap with its AND mask, as icons hold them."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for column, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    return header + colours + bytes(mask)


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, body in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(body), offset)
        data += body
        offset += len(body)
    return directory + entries + data


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images, largest = [], None
    for size in SIZES:
        rows = draw(size)
        # The largest is kept as PNG, as Windows expects; the rest as bitmaps,
        # which every version of Windows reads.
        images.append((size, png(rows) if size >= 256 else dib(rows)))
        largest = rows
    with open(sys.argv[1], "wb") as out:
        out.write(ico(images))
    if len(sys.argv) == 3:
        with open(sys.argv[2], "wb") as out:
            out.write(png(largest))


if __name__ == "__main__":
    main()
