#!/usr/bin/env python3
"""Draws the application icon from the brand-mark outline: the mark in the accent colour on the
wizard's dark background, as a square RGBA PNG (the macOS build turns it into the bundle's icon).

usage: make-app-icon.py <brand-mark.path> <output.png> [size]

The outline is a JUCE path string of straight-edged closed sub-paths ("m x y l x y ... z"), filled
even-odd. Standard library only, so that every build machine can run it.
"""

import math
import os
import struct
import sys
import zlib

BACKGROUND = (0x19, 0x1C, 0x1E)
MARK = (0x00, 0xBE, 0xDC)
FRAME = (2048.0, 426.0)
SUBSAMPLES = 4


def read_outline(path):
    tokens = open(path, encoding="ascii").read().split()
    polygons, current, i = [], [], 0
    while i < len(tokens):
        token = tokens[i]
        if token == "m":
            current = [(float(tokens[i + 1]), float(tokens[i + 2]))]
            i += 3
        elif token == "l":
            i += 1
            while i + 1 < len(tokens) and tokens[i] not in ("m", "l", "z"):
                current.append((float(tokens[i]), float(tokens[i + 1])))
                i += 2
        elif token == "z":
            polygons.append(current)
            current = []
            i += 1
        else:
            raise SystemExit("%s: unexpected token %r" % (path, token))
    if current or not polygons:
        raise SystemExit("%s: not a set of closed outlines" % path)
    return polygons


def rounded_square_coverage(x, y, size, radius):
    """1 inside the rounded square, 0 outside, with a one-pixel soft edge."""
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    distance = math.hypot(x - cx, y - cy)
    return min(1.0, max(0.0, radius - distance + 0.5))


def render(polygons, size):
    # The mark spans 80 % of the width, centred, as in the window icon.
    scale = size * 0.8 / FRAME[0]
    left = (size - FRAME[0] * scale) / 2
    top = (size - FRAME[1] * scale) / 2
    edges = []
    for polygon in polygons:
        points = [(left + x * scale, top + y * scale) for x, y in polygon]
        for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
            if y0 != y1:
                edges.append((x0, y0, x1, y1))

    coverage = [[0.0] * size for _ in range(size)]
    for row in range(size):
        for sub in range(SUBSAMPLES):
            y = row + (sub + 0.5) / SUBSAMPLES
            crossings = sorted(x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                               for x0, y0, x1, y1 in edges if min(y0, y1) <= y < max(y0, y1))
            # Even-odd: every second interval between crossings is inside.
            for start, end in zip(crossings[0::2], crossings[1::2]):
                start, end = max(start, 0.0), min(end, float(size))
                first, last = int(start), int(end)
                for column in range(first, min(last + 1, size)):
                    inside = min(end, column + 1.0) - max(start, float(column))
                    if inside > 0:
                        coverage[row][column] += inside / SUBSAMPLES

    radius = size * 0.225
    rows = []
    for row in range(size):
        line = bytearray([0])
        for column in range(size):
            mark = min(1.0, coverage[row][column])
            alpha = rounded_square_coverage(column + 0.5, row + 0.5, size, radius)
            rgb = [round(b + (m - b) * mark) for b, m in zip(BACKGROUND, MARK)]
            line += bytes(rgb + [round(255 * alpha)])
        rows.append(bytes(line))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    size = int(sys.argv[3]) if len(sys.argv) == 4 else 1024
    data = png(size, render(read_outline(sys.argv[1]), size))
    with open(sys.argv[2] + ".part", "wb") as f:
        f.write(data)

    os.replace(sys.argv[2] + ".part", sys.argv[2])


if __name__ == "__main__":
    main()
