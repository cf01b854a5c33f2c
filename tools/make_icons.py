#!/usr/bin/env python3
"""Draws the package icons into icons/: the emblem (a gold "V" on a violet rounded square) at
1024 x 1024, reduced by averaging to each size, written as PNG, ICO (PNG entries) and ICNS (PNG
entries). The window icon drawn by the program uses the same shapes.

    python3 tools/make_icons.py [ICONS_DIR]
"""
import struct
import sys
import zlib
from pathlib import Path

from pictures_common import emblem_at

BASE = 1024


def draw_base():
    """Premultiplied RGBA floats, row by row."""
    pixels = []
    for j in range(BASE):
        y = (j + 0.5) / BASE
        row = []
        for i in range(BASE):
            r, g, b, a = emblem_at((i + 0.5) / BASE, y)
            row.append((r * a, g * a, b * a, a))
        pixels.append(row)
    return pixels


def reduce(pixels, size):
    step = BASE // size
    area = step * step
    out = bytearray()
    for j in range(size):
        rows = pixels[j * step:(j + 1) * step]
        for i in range(size):
            r = g = b = a = 0.0
            for row in rows:
                for p in row[i * step:(i + 1) * step]:
                    r += p[0]
                    g += p[1]
                    b += p[2]
                    a += p[3]
            def channel(v):
                return max(0, min(255, round(v * 255)))
            if a > 0:
                out += bytes((channel(r / a), channel(g / a), channel(b / a), channel(a / area)))
            else:
                out += bytes(4)
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def icns(images):
    """images: list of (type code, png bytes)."""
    body = b"".join(code + struct.pack(">I", len(blob) + 8) + blob for code, blob in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons"
    out_dir.mkdir(parents=True, exist_ok=True)
    base = draw_base()
    pngs = {size: png(size, reduce(base, size)) for size in (32, 64, 128, 256, 512)}
    (out_dir / "32x32.png").write_bytes(pngs[32])
    (out_dir / "128x128.png").write_bytes(pngs[128])
    (out_dir / "128x128@2x.png").write_bytes(pngs[256])
    (out_dir / "icon.png").write_bytes(pngs[512])
    (out_dir / "icon.ico").write_bytes(ico([(32, pngs[32]), (64, pngs[64]), (256, pngs[256])]))
    (out_dir / "icon.icns").write_bytes(icns([(b"ic07", pngs[128]), (b"ic08", pngs[256]),
                                              (b"ic09", pngs[512])]))


if __name__ == "__main__":
    main()
