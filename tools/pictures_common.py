"""Shared drawing helpers of the picture generators: the network's emblem (a gold "V" on a violet
rounded square) and a small PNG writer built on zlib and struct only.
"""
import math
import struct
import zlib

# Emblem geometry, in units of the picture's side.
EMBLEM_INSET = 0.03
EMBLEM_RADIUS = 0.2
EMBLEM_STROKES = ((0.26, 0.28, 0.5, 0.74), (0.74, 0.28, 0.5, 0.74))
EMBLEM_HALF_WIDTH = 0.075
EMBLEM_GOLD = (0.96, 0.77, 0.26)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def emblem_violet(y):
    """The square's colour darkens from top to bottom."""
    return (0.17 - 0.09 * y, 0.11 - 0.06 * y, 0.32 - 0.17 * y)


def emblem_at(x, y):
    """Straight RGBA floats of the emblem at (x, y), both in 0..1; hard edges (the icons average
    many samples per pixel instead)."""
    inset, radius = EMBLEM_INSET, EMBLEM_RADIUS
    qx = max(abs(x - 0.5) - (0.5 - inset - radius), 0.0)
    qy = max(abs(y - 0.5) - (0.5 - inset - radius), 0.0)
    if math.hypot(qx, qy) > radius:
        return (0.0, 0.0, 0.0, 0.0)
    stroke = min(segment_distance(x, y, *EMBLEM_STROKES[0]), segment_distance(x, y, *EMBLEM_STROKES[1]))
    if stroke < EMBLEM_HALF_WIDTH:
        return EMBLEM_GOLD + (1.0,)
    return emblem_violet(y) + (1.0,)


def emblem_smooth_at(x, y, pixel):
    """Straight RGBA floats of the emblem with edges blended over one pixel of `pixel` units, so a
    single sample per pixel gives clean edges at any size."""
    inset, radius = EMBLEM_INSET, EMBLEM_RADIUS
    qx = abs(x - 0.5) - (0.5 - inset - radius)
    qy = abs(y - 0.5) - (0.5 - inset - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius
    cover = min(max(0.5 - outside / pixel, 0.0), 1.0)
    if cover == 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    stroke = min(segment_distance(x, y, *EMBLEM_STROKES[0]), segment_distance(x, y, *EMBLEM_STROKES[1]))
    gold = min(max(0.5 - (stroke - EMBLEM_HALF_WIDTH) / pixel, 0.0), 1.0)
    violet = emblem_violet(y)
    rgb = tuple(v + (g - v) * gold for v, g in zip(violet, EMBLEM_GOLD))
    return rgb + (cover,)


def to_byte(v):
    return max(0, min(255, round(v * 255)))


def hex_colour(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


# ---------------------------------------------------------------------------------------------------
# PNG writing

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


# Distance of a filtered byte from zero when read as a signed value; the usual estimate of how well
# a filtered row compresses.
_SIGNED_SIZE = bytes(min(v, 256 - v) for v in range(256))


def _filtered_rows(row, prev, bpp):
    """The five filtered forms of one row (filter types 0 to 4)."""
    n = len(row)
    left = bytes(bpp) + row[:n - bpp]
    up_left = bytes(bpp) + prev[:n - bpp]
    sub = bytes((r - a) & 0xFF for r, a in zip(row, left))
    up = bytes((r - b) & 0xFF for r, b in zip(row, prev))
    avg = bytes((r - ((a + b) >> 1)) & 0xFF for r, a, b in zip(row, left, prev))
    paeth = bytes((r - _paeth(a, b, c)) & 0xFF for r, a, b, c in zip(row, left, prev, up_left))
    return (row, sub, up, avg, paeth)


def _filter_image(rows, bpp):
    """Each row filtered with the type of the smallest signed sum, and each fixed type for the whole
    image: the candidates the writer compresses before keeping the smallest."""
    adaptive = []
    fixed = [[] for _ in range(5)]
    prev = bytes(len(rows[0]))
    for row in rows:
        forms = _filtered_rows(row, prev, bpp)
        best = min(range(5), key=lambda k: sum(forms[k].translate(_SIGNED_SIZE)))
        adaptive.append(bytes((best,)) + forms[best])
        for k in range(5):
            fixed[k].append(bytes((k,)) + forms[k])
        prev = row
    return [b"".join(adaptive)] + [b"".join(f) for f in fixed]


def _encode(width, height, bit_depth, colour_type, rows, bpp, extra_chunks=()):
    candidates = _filter_image(rows, bpp)
    data = min((zlib.compress(c, 9) for c in candidates), key=len)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    out = PNG_SIGNATURE + png_chunk(b"IHDR", header)
    for kind, body in extra_chunks:
        out += png_chunk(kind, body)
    return out + png_chunk(b"IDAT", data) + png_chunk(b"IEND", b"")


def encode_png(width, height, pixels, palette=False):
    """pixels: list of rows, each a list of (r, g, b, a) byte tuples. Written as RGBA, or with
    palette=True as an 8-bit palette image whose translucent entries go in tRNS (at most 256
    colours)."""
    if not palette:
        rows = [bytes(c for p in row for c in p) for row in pixels]
        return _encode(width, height, 8, 6, rows, 4)
    colours = {}
    for row in pixels:
        for p in row:
            colours.setdefault(p, len(colours))
    if len(colours) > 256:
        raise ValueError(f"{len(colours)} colours do not fit a palette")
    # Translucent entries first so that tRNS stops at the last one of them.
    order = sorted(colours, key=lambda p: (p[3] == 255, colours[p]))
    index = {p: i for i, p in enumerate(order)}
    rows = [bytes(index[p] for p in row) for row in pixels]
    plte = b"".join(bytes(p[:3]) for p in order)
    alphas = bytes(p[3] for p in order if p[3] != 255)
    chunks = [(b"PLTE", plte)] + ([(b"tRNS", alphas)] if alphas else [])
    return _encode(width, height, 8, 3, rows, 1, chunks)


def encode_rgb_rows(width, height, rows):
    """rows: list of bytes objects of width * 3 RGB bytes; for large opaque pictures built row by
    row."""
    return _encode(width, height, 8, 2, [bytes(r) for r in rows], 3)
