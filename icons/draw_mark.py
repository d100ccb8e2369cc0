#!/usr/bin/env python3
"""Draws the Tessfold product mark and writes every icon file made from it.

The mark is a solid blue disc with a dog-eared page cut out of it: the page's top-right
corner is folded down and stays blue, separated from the rest of the disc by a thin
transparent crease. Edges are anti-aliased from signed distances, so every size is drawn
from the same geometry rather than scaled from one bitmap.

Run it from anywhere; it writes into the folder it lives in:

    python3 icons/draw_mark.py

The outputs are committed, so the build never runs this script. Only the standard
library is used (zlib, struct).
"""

import math
import pathlib
import struct
import zlib

BLUE = (0x1C, 0x59, 0xFF)
OPAQUE = 254  # the mark is never fully opaque; its alpha is 254

# The Windows icon file holds these sizes in this order; the first is the window icon.
ICO_SIZES = (32, 16, 24, 48, 64, 256)

# Geometry in units of the disc radius, origin at the centre, y pointing down.
DISC_RADIUS = 0.96  # of half the image size, leaving room for the anti-aliased rim
PAGE_HALF = 0.50  # half the side of the page square
FOLD_INSET = 0.42  # how far along each edge the fold starts, from the folded corner
CREASE = 0.085  # width of the transparent crease beside the fold line, in radius units

OUT_DIR = pathlib.Path(__file__).resolve().parent


# ---------------------------------------------------------------------------------------
# Geometry: signed distances (negative inside), in radius units.


def segment_distance(p, a, b):
    px, py = p[0] - a[0], p[1] - a[1]
    dx, dy = b[0] - a[0], b[1] - a[1]
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy)


def polygon_distance(p, vertices):
    """Exact signed distance to a simple polygon."""
    nearest = min(
        segment_distance(p, vertices[i - 1], vertices[i]) for i in range(len(vertices))
    )
    inside = False
    for i in range(len(vertices)):
        (x1, y1), (x2, y2) = vertices[i - 1], vertices[i]
        if (y1 > p[1]) != (y2 > p[1]):
            x_cross = x1 + (p[1] - y1) * (x2 - x1) / (y2 - y1)
            if p[0] < x_cross:
                inside = not inside
    return -nearest if inside else nearest


def mark_shapes(crease):
    """The page (a square with its top-right corner cut along the fold line) and the
    folded flap (the corner mirrored over the fold line, pulled back from it by the
    crease)."""
    h, f = PAGE_HALF, FOLD_INSET
    fold_start = (h - f, -h)  # on the top edge
    fold_end = (h, -h + f)  # on the right edge
    page = [(-h, -h), fold_start, fold_end, (h, h), (-h, h)]

    # The corner (h, -h) mirrored over the fold line lands at (h - f, -h + f).
    tip = (h - f, -h + f)
    # Pull the flap's long edge back from the fold line by the crease width; its ends
    # slide along the flap's two short edges, which run straight down and straight left.
    slide = crease * math.sqrt(2)
    flap = [(fold_start[0], fold_start[1] + slide), (fold_end[0] - slide, fold_end[1]), tip]
    return page, flap


def coverage(distance_px):
    """Area of a pixel covered by a shape whose edge is distance_px from its centre."""
    return max(0.0, min(1.0, 0.5 - distance_px))


def render(size):
    """Returns size*size RGBA pixels, straight alpha, rows top to bottom."""
    half = size / 2.0
    radius_px = half * DISC_RADIUS
    # Keep the crease at least one pixel wide so the fold still reads at 16 pixels.
    crease = max(CREASE, 1.1 / radius_px)
    page, flap = mark_shapes(crease)

    pixels = bytearray()
    for row in range(size):
        for col in range(size):
            # Pixel centre in radius units.
            p = ((col + 0.5 - half) / radius_px, (row + 0.5 - half) / radius_px)
            disc = math.hypot(*p) - 1.0
            # The cut-out is the page without the flap.
            cut = max(polygon_distance(p, page), -polygon_distance(p, flap))
            visible = max(disc, -cut)
            alpha = round(OPAQUE * coverage(visible * radius_px))
            pixels += bytes((*BLUE, alpha)) if alpha else bytes(4)
    return bytes(pixels)


# ---------------------------------------------------------------------------------------
# Encoding.


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rgba, size):
    """Filters each row with whichever of the five PNG filters gives the smallest sum of
    absolute values, the usual heuristic for small files."""
    stride = size * 4
    out = bytearray()
    previous = bytes(stride)
    for row in range(size):
        line = rgba[row * stride : (row + 1) * stride]
        candidates = []
        for kind in range(5):
            filtered = bytearray()
            for i, x in enumerate(line):
                a = line[i - 4] if i >= 4 else 0
                b = previous[i]
                c = previous[i - 4] if i >= 4 else 0
                predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
                filtered.append((x - predictor) & 0xFF)
            score = sum(v if v < 128 else 256 - v for v in filtered)
            candidates.append((score, kind, filtered))
        _, kind, filtered = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += filtered
        previous = line
    return bytes(out)


def encode_png(rgba, size):
    """8-bit RGBA, no interlace, exactly the chunks IHDR, IDAT and IEND."""
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = zlib.compress(filter_rows(rgba, size), 9)
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", header)
        + png_chunk(b"IDAT", data)
        + png_chunk(b"IEND", b"")
    )


def encode_ico(pngs):
    """A Windows icon file with PNG-compressed images, in the order given.

    pngs: list of (size, png bytes). A size of 256 is written as 0 in the directory.
    """
    directory = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    images = b""
    for size, png in pngs:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        images += png
    return directory + images


# Apple icon types that take PNG data, with the pixel size each holds.
ICNS_TYPES = (
    (b"icp4", 16),
    (b"icp5", 32),
    (b"icp6", 64),
    (b"ic07", 128),
    (b"ic08", 256),
    (b"ic09", 512),
    (b"ic11", 32),  # 16 at 2x
    (b"ic12", 64),  # 32 at 2x
    (b"ic13", 256),  # 128 at 2x
    (b"ic14", 512),  # 256 at 2x
)


def encode_icns(png_for_size):
    body = b"".join(
        kind + struct.pack(">I", 8 + len(png_for_size(size))) + png_for_size(size)
        for kind, size in ICNS_TYPES
    )
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    cache = {}

    def png_for_size(size):
        if size not in cache:
            cache[size] = encode_png(render(size), size)
        return cache[size]

    outputs = {
        "32x32.png": png_for_size(32),
        "128x128.png": png_for_size(128),
        "128x128@2x.png": png_for_size(256),
        "icon.ico": encode_ico([(s, png_for_size(s)) for s in ICO_SIZES]),
        "icon.icns": encode_icns(png_for_size),
    }
    for name, data in outputs.items():
        (OUT_DIR / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
