#!/usr/bin/env python3
"""Draws the application icons into config/icons: a white bell on a rounded orange square.

    tools/make-icons.py        (writes 32x32.png, 128x128.png, 128x128@2x.png and icon.ico)

Only the standard library: shapes are sampled 4x4 per pixel and written as RGBA PNG files. icon.ico
holds the sizes Windows asks for at every display scale (16 to 48 for the title bar, taskbar and
Alt+Tab, 64 and 256 for Explorer): the small ones as 32-bit bitmaps, the largest as PNG, as Windows'
own icons are made."""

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


# The sizes of the Windows icon group.
ICO_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)


def render(size):
    """The icon at `size` as PNG."""
    return png(size, b"".join(b"\0" + row for row in pixels(size)))


def pixels(size):
    """The icon at `size`: rows of straight RGBA pixels, top row first."""
    rows = []
    n = 4
    for py in range(size):
        row = bytearray()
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
    return rows


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(size, rows):
    """An icon image as Windows stores it: a 32-bit BGRA bitmap, bottom row first, of twice the height
    (the colour and the mask), then the 1-bit mask (set where the pixel is fully transparent), each of its
    rows padded to four bytes."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(
        bytes(b for i in range(0, len(row), 4) for b in (row[i + 2], row[i + 1], row[i], row[i + 3]))
        for row in reversed(rows)
    )
    stride = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colour + mask


def ico(images):
    # An icon file: each entry's data is a bitmap or PNG (PNG since Windows Vista).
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
    entries = [(size, images[256] if size == 256 else bitmap(size, pixels(size))) for size in ICO_SIZES]
    (OUT / "icon.ico").write_bytes(ico(entries))


if __name__ == "__main__":
    main()
