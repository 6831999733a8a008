#!/usr/bin/env python3
"""Draws the application icons into config/icons: a white bell on a rounded orange square.

    tools/make-icons.py        (writes 32x32.png, 128x128.png, 128x128@2x.png and icon.ico)

Only the standard library: shapes are sampled 4x4 per pixel and written as RGBA PNG files."""

import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parents[1] / "config" / "icons"
ORANGE_TOP, ORANGE_BOTTOM = (255, 159, 67), (238, 90, 36)


def inside_rounded_square(x, y, radius=0.22):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_bell(x, y):
    # Dome, flared body, rim and clapper, in the unit square.
    if (x - 0.5) ** 2 + (y - 0.42) ** 2 <= 0.2 ** 2 and y <= 0.42:
        return True
    if 0.42 <= y <= 0.68:
        half = 0.2 + (y - 0.42) * 0.35
        return abs(x - 0.5) <= half
    if 0.68 <= y <= 0.73:
        return abs(x - 0.5) <= 0.32
    if (x - 0.5) ** 2 + (y - 0.78) ** 2 <= 0.065 ** 2:
        return True
    return (x - 0.5) ** 2 + (y - 0.2) ** 2 <= 0.045 ** 2


def render(size):
    rows = []
    n = 4
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if not inside_rounded_square(x, y):
                        continue
                    if inside_bell(x, y):
                        colour = (255, 255, 255)
                    else:
                        colour = tuple(int(a + (b - a) * y) for a, b in zip(ORANGE_TOP, ORANGE_BOTTOM))
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 1
            alpha = acc[3] / (n * n)
            if acc[3]:
                row += bytes(int(acc[i] / acc[3]) for i in range(3)) + bytes([int(alpha * 255 + 0.5)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # An icon file whose entries hold PNG data (supported since Windows Vista).
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    images = {size: render(size) for size in (32, 128, 256)}
    (OUT / "32x32.png").write_bytes(images[32])
    (OUT / "128x128.png").write_bytes(images[128])
    (OUT / "128x128@2x.png").write_bytes(images[256])
    (OUT / "icon.ico").write_bytes(ico([(32, images[32]), (128, images[128]), (256, images[256])]))


if __name__ == "__main__":
    main()
