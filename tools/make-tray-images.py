#!/usr/bin/env python3
"""Draws the two tray images to config/tray/: a bell with a round orange badge at its upper right.

tray-dark.png  near-white bell, for a dark desktop theme
tray-light.png black bell, for a light desktop theme

Both are 32 × 32 pixels, 8-bit RGBA with transparency. Shapes are described as coverage functions
and sampled 8 × 8 times per pixel for smooth edges.
Usage: tools/make-tray-images.py [OUTPUT_DIR]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32
SUB = 8
BADGE = (255, 138, 0)
BELL_DARK_THEME = (242, 242, 242)
BELL_LIGHT_THEME = (0, 0, 0)

BELL_X = 14.0  # the bell's axis, left of centre to leave room for the badge
BADGE_CENTRE = (24.5, 7.5)
BADGE_RADIUS = 5.5
BADGE_GAP = 1.5  # transparent ring that separates the badge from the bell


def inside_bell(x, y):
    dx = abs(x - BELL_X)
    # Knob on top.
    if math.hypot(x - BELL_X, y - 4.2) <= 1.8:
        return True
    # Dome: the upper half of a circle.
    if y <= 12.0 and math.hypot(x - BELL_X, y - 12.0) <= 7.0:
        return True
    # Body flaring out towards the rim.
    if 12.0 <= y <= 22.0:
        t = (y - 12.0) / 10.0
        if dx <= 7.0 + 3.0 * t * t:
            return True
    # Rim with rounded ends.
    if 21.5 <= y <= 24.0 and dx <= 11.0:
        return True
    if math.hypot(dx - 11.0, y - 22.75) <= 1.25:
        return True
    # Clapper below the rim.
    if y >= 24.0 and math.hypot(x - BELL_X, y - 26.0) <= 2.4:
        return True
    return False


def sample(x, y):
    """The colour index at a point: 0 nothing, 1 bell, 2 badge."""
    d = math.hypot(x - BADGE_CENTRE[0], y - BADGE_CENTRE[1])
    if d <= BADGE_RADIUS:
        return 2
    if d <= BADGE_RADIUS + BADGE_GAP:
        return 0
    return 1 if inside_bell(x, y) else 0


def render(bell):
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            counts = [0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    counts[sample(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)] += 1
            covered = counts[1] + counts[2]
            if covered == 0:
                row += bytes(4)
                continue
            colour = [(bell[i] * counts[1] + BADGE[i] * counts[2]) // covered for i in range(3)]
            alpha = round(255 * covered / (SUB * SUB))
            row += bytes(colour + [alpha])
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "config", "tray")
    os.makedirs(out_dir, exist_ok=True)
    for name, bell in (("tray-dark.png", BELL_DARK_THEME), ("tray-light.png", BELL_LIGHT_THEME)):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(png_bytes(render(bell)))


if __name__ == "__main__":
    main()
