#!/usr/bin/env python3
"""Draws the pictures the launcher's pages load into the front-end folder: the emblem, the key
art behind the home page and the pack cards, the cash coin and package art, the experience orb,
the default skin and the badge images. Everything is drawn here from shapes and hand-made pixel
maps; the output is the same bytes on every run.

    python3 tools/make_pictures.py [FRONTEND_DIR]
"""
import math
import sys
from pathlib import Path

from pictures_common import emblem_smooth_at, encode_png, encode_rgb_rows, hex_colour, to_byte

CLEAR = (0, 0, 0, 0)


def shade(colour, factor):
    """Scales the colour channels of an RGBA byte tuple, keeping its alpha."""
    return tuple(max(0, min(255, round(c * factor))) for c in colour[:3]) + (colour[3],)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def cell_hash(*values):
    """A small deterministic hash in 0..1 for per-block colour variation."""
    h = 2166136261
    for v in values:
        h = ((h ^ (v & 0xFFFFFFFF)) * 16777619) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0x5BD1E995) & 0xFFFFFFFF
    h ^= h >> 15
    return h / 0xFFFFFFFF


def grid_from_map(rows, palette):
    return [[palette[ch] for ch in row] for row in rows]


def upscale(grid, size):
    """Nearest-cell enlargement of a pixel-art grid to size x size. Output pixel x takes the cell
    floor(x * n / size), so a browser that shrinks the picture back to n x n with pixelated
    scaling lands on every cell exactly once."""
    n = len(grid)
    index = [x * n // size for x in range(size)]
    out_rows = []
    cache = {}
    for y in range(size):
        j = index[y]
        if j not in cache:
            cache[j] = [grid[j][index[x]] for x in range(size)]
        out_rows.append(cache[j])
    return out_rows


def outlined(materials, outline="K"):
    """Adds the outline material to every empty cell that touches a filled one side by side."""
    n = len(materials)
    out = [row[:] for row in materials]
    for y in range(n):
        for x in range(n):
            if materials[y][x] is not None:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                u, v = x + dx, y + dy
                if 0 <= u < n and 0 <= v < n and materials[v][u] is not None:
                    out[y][x] = outline
                    break
    return out


# ---------------------------------------------------------------------------------------------------
# Emblem


def draw_logo(size=256):
    pixel = 1.0 / size
    rows = []
    for j in range(size):
        y = (j + 0.5) / size
        row = []
        for i in range(size):
            r, g, b, a = emblem_smooth_at((i + 0.5) / size, y, pixel)
            if a <= 0.0:
                row.append(CLEAR)
            else:
                row.append((to_byte(r), to_byte(g), to_byte(b), to_byte(a)))
        rows.append(row)
    return encode_png(size, size, rows)


# ---------------------------------------------------------------------------------------------------
# Key art: a blocky landscape at dusk

BG_W, BG_H = 1920, 1080

SKY_STOPS = (
    (0.00, (22, 30, 58)),
    (0.28, (38, 50, 92)),
    (0.46, (70, 72, 124)),
    (0.56, (128, 92, 128)),
    (0.66, (196, 120, 110)),
    (1.00, (214, 138, 104)),
)
# A full moon of pixel blocks high in the right of the sky: at the pack cards' size (a fifth of the
# picture) it is still a round, bright disc and not a grey square.
MOON_X, MOON_Y, MOON_RADIUS, MOON_BLOCK = 1490, 250, 96, 16
MOON_LIGHT, MOON_SHADE = (246, 240, 220), (214, 206, 186)


def sky_colour(y):
    t = y / (BG_H - 1)
    for (t0, c0), (t1, c1) in zip(SKY_STOPS, SKY_STOPS[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return SKY_STOPS[-1][1]


def paint(rows, x0, y0, x1, y1, colour):
    x0, x1 = max(x0, 0), min(x1, BG_W)
    y0, y1 = max(y0, 0), min(y1, BG_H)
    if x0 >= x1:
        return
    span = bytes(colour[:3]) * (x1 - x0)
    for y in range(y0, y1):
        rows[y][x0 * 3:x1 * 3] = span


def draw_moon(rows):
    """The disc as blocks whose centres lie inside the circle, with darker blocks for the seas."""
    b, r = MOON_BLOCK, MOON_RADIUS
    seas = {(-3, -2), (-2, -2), (-2, -1), (1, -3), (2, -2), (1, 1), (2, 1), (2, 2), (-2, 2), (-1, 3)}
    n = r // b
    for j in range(-n, n):
        for i in range(-n, n):
            cx, cy = (i + 0.5) * b, (j + 0.5) * b
            if math.hypot(cx, cy) > r - b * 0.25:
                continue
            colour = MOON_SHADE if (i, j) in seas else MOON_LIGHT
            x, y = MOON_X + i * b, MOON_Y + j * b
            paint(rows, x, y, x + b, y + b, colour)


def draw_sky(rows):
    for y in range(BG_H):
        rows.append(bytearray(bytes(sky_colour(y)) * BG_W))
    # The moon's glow: a smooth lift of the sky colour, strongest near the disc.
    reach = 520
    for y in range(max(0, MOON_Y - reach), min(BG_H, MOON_Y + reach)):
        row = rows[y]
        for x in range(MOON_X - reach, min(BG_W, MOON_X + reach)):
            d = math.hypot(x - MOON_X, y - MOON_Y) / reach
            if d >= 1.0:
                continue
            lift = (1.0 - d) ** 2.2 * 70
            k = x * 3
            row[k] = min(255, row[k] + round(lift * 0.9))
            row[k + 1] = min(255, row[k + 1] + round(lift * 0.9))
            row[k + 2] = min(255, row[k + 2] + round(lift * 0.8))
    # Stars: small squares in the upper sky, away from the moon.
    seed = 7
    for n in range(70):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = seed % BG_W
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        y = seed % 440
        if abs(x - MOON_X) < 220 and abs(y - MOON_Y) < 220:
            continue
        side = 5 if n % 5 == 0 else 3
        base = sky_colour(y)
        paint(rows, x, y, x + side, y + side, mix(base, (236, 238, 250), 0.75 if side == 5 else 0.5))
    # Blocky clouds: long flat slabs lit from below by the dusk.
    for cx, cy, parts in ((300, 190, ((0, 0, 260, 24), (60, -20, 200, 0), (200, 24, 330, 44))),
                          (880, 120, ((0, 0, 300, 20), (90, -18, 220, 0))),
                          (1120, 420, ((0, 0, 260, 18), (-60, 18, 150, 34)))):
        for x0, y0, x1, y1 in parts:
            for y in range(cy + y0, cy + y1):
                colour = mix(sky_colour(y), (226, 170, 170), 0.3)
                paint(rows, cx + x0, y, cx + x1, y + 1, colour)
    draw_moon(rows)


class Layer:
    def __init__(self, block, base, waves, fog, palette, edge, trees=()):
        self.block = block
        self.base = base  # surface height in pixels from the top, before the waves
        self.waves = waves  # (amplitude in blocks, frequency, phase)
        self.fog = fog  # how much of the horizon colour veils this layer
        self.palette = palette
        self.edge = edge  # width of the dark joint drawn between blocks, 0 for none
        self.trees = trees  # column indexes that carry a tree

    def surface(self, column):
        lift = sum(a * math.sin(column * f + p) for a, f, p in self.waves)
        return self.base - round(lift) * self.block


def hill_layers():
    return (
        Layer(24, 590, ((4.0, 0.035, 0.4), (1.6, 0.13, 2.1)), 0.55,
              {"grass": (92, 104, 140), "dirt": (84, 88, 124), "stone": (78, 82, 118)}, 0),
        Layer(32, 690, ((2.4, 0.07, 1.3), (1.2, 0.21, 0.2)), 0.35,
              {"grass": (62, 122, 88), "dirt": (86, 80, 92), "stone": (74, 76, 92),
               "log": (92, 70, 64), "leaves": (52, 104, 78)}, 0, trees=(15, 33, 47)),
        Layer(48, 800, ((2.2, 0.09, 2.6), (1.0, 0.27, 1.0), (0.5, 0.6, 0.3)), 0.12,
              {"grass": (74, 146, 72), "dirt": (122, 88, 58), "stone": (98, 100, 108),
               "log": (118, 82, 52), "leaves": (58, 120, 64)}, 3, trees=(5, 24, 35)),
        Layer(72, 940, ((1.2, 0.19, 0.7), (0.6, 0.47, 2.8)), 0.0,
              {"grass": (60, 124, 60), "dirt": (100, 72, 50), "stone": (84, 86, 94)}, 4),
    )


def draw_layer(rows, layer, index):
    haze = (150, 120, 150)
    bs = layer.block
    columns = BG_W // bs + 1

    def veiled(name, i, j):
        colour = layer.palette[name]
        colour = shade(colour + (255,), 0.93 + 0.14 * cell_hash(index, i, j))[:3]
        return mix(colour, haze, layer.fog)

    def block(x, y, colour, grass_top=None):
        if grass_top is not None:
            cut = bs * 3 // 8
            paint(rows, x, y, x + bs, y + cut, grass_top)
            paint(rows, x, y + cut, x + bs, y + bs, colour)
        else:
            paint(rows, x, y, x + bs, y + bs, colour)
        if layer.edge:
            joint = shade(colour + (255,), 0.72)[:3]
            paint(rows, x, y + bs - layer.edge, x + bs, y + bs, joint)
            paint(rows, x + bs - layer.edge, y, x + bs, y + bs, joint)

    for i in range(columns):
        x = i * bs
        top = layer.surface(i)
        j = 0
        y = top
        while y < BG_H:
            if j == 0:
                block(x, y, veiled("dirt", i, j), veiled("grass", i, j))
            elif j < 3:
                block(x, y, veiled("dirt", i, j))
            else:
                block(x, y, veiled("stone", i, j))
            y += bs
            j += 1
    for i in layer.trees:
        x = i * bs
        top = layer.surface(i)
        for k in range(1, 4):
            block(x, top - k * bs, veiled("log", i, -k))
        for u in range(-1, 2):
            for v in range(4, 6):
                block(x + u * bs, top - v * bs, veiled("leaves", i + u, -v))
        block(x, top - 6 * bs, veiled("leaves", i, -6))


def draw_background():
    rows = []
    draw_sky(rows)
    for index, layer in enumerate(hill_layers()):
        draw_layer(rows, layer, index)
    return encode_rgb_rows(BG_W, BG_H, rows)


# ---------------------------------------------------------------------------------------------------
# Cash coin, sack and chests; experience orb

COIN_MAP = (
    ".....KKKK.....",
    "...KKLLLLKK...",
    "..KLWWLLLLGK..",
    ".KLWLGGGGGGDK.",
    ".KLLMGGGGMGDK.",
    "KLLGMGGGGMGGDK",
    "KLGGGMGGMGGGDK",
    "KLGGGMGGMGGGDK",
    "KLGGGGMMGGGGDK",
    ".KGGGGGGGGGDK.",
    ".KGGGGGGGGDDK.",
    "..KGGGGGGDDK..",
    "...KKDDDDKK...",
    ".....KKKK.....",
)
COIN_PALETTE = {
    ".": CLEAR,
    "K": hex_colour("4a2c06"),
    "D": hex_colour("c27c0e"),
    "G": hex_colour("f4b82c"),
    "L": hex_colour("ffd95c"),
    "W": hex_colour("fff5c8"),
    "M": hex_colour("b8720c"),
}


def draw_coin():
    return encode_png(500, 500, upscale(grid_from_map(COIN_MAP, COIN_PALETTE), 500))


def render_materials(materials, colours):
    return [[CLEAR if m is None else colours[m] for m in row] for row in materials]


def draw_sack():
    n = 32
    m = [[None] * n for _ in range(n)]
    cx, cy, rx, ry = 15.5, 20.6, 12.2, 9.6
    for y in range(n):
        for x in range(n):
            px, py = x + 0.5, y + 0.5
            nx, ny = (px - cx) / rx, (py - cy) / ry
            if nx * nx + ny * ny <= 1.0 and y <= 29:
                light = -0.55 * nx - 0.6 * ny + 0.6 * math.sqrt(max(0.0, 1.0 - nx * nx - ny * ny))
                m[y][x] = "H" if light > 0.62 else ("B" if light > 0.05 else "S")
    # The cloth gathered above the cord: it fans out upwards and ends in ragged tips.
    for y in range(3, 12):
        half = 2.6 + (11 - y) * 0.75
        for x in range(n):
            d = x + 0.5 - 15.5
            if abs(d) <= half:
                m[y][x] = "S" if d > half * 0.45 else "B"
    for x, stop in ((9, 6), (10, 5), (13, 4), (16, 5), (19, 4), (21, 5), (22, 6)):
        for y in range(3, stop):
            m[y][x] = None
    for x in (12, 15, 18):
        for y in range(6, 9):
            m[y][x] = "S"  # folds of the cloth
    for x in range(13, 19):
        if m[3][x] is not None:
            m[3][x] = "C"  # coins showing at the opening
    m[3][14] = "c"
    # The cord tied round the neck, in the network's violet, with a loose end.
    for y in (10, 11):
        for x in range(11, 21):
            m[y][x] = "R" if y == 10 else "r"
    m[12][20] = m[13][21] = m[14][21] = "r"
    # The network's "V" printed on the front.
    for y, xs in ((17, (10, 11, 19, 20)), (18, (11, 12, 18, 19)), (19, (12, 13, 17, 18)),
                  (20, (13, 14, 16, 17)), (21, (14, 15, 16)), (22, (15,))):
        for x in xs:
            m[y][x] = "V"
    m = outlined(m)
    colours = {
        "K": hex_colour("2e1c0e"),
        "H": hex_colour("e3c48c"),
        "B": hex_colour("c39a5f"),
        "S": hex_colour("8e6638"),
        "C": hex_colour("f4b82c"),
        "c": hex_colour("fff5c8"),
        "R": hex_colour("8a63e8"),
        "r": hex_colour("4b2a85"),
        "V": hex_colour("d9a21e"),
    }
    return encode_png(256, 256, upscale(render_materials(m, colours), 256))


def draw_chest(gold):
    n = 32
    m = [[None] * n for _ in range(n)]
    left, right, top, seam, bottom = 2, 29, 6, 15, 28
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if y < top + 3:
                # The lid's top face, lit from above.
                m[y][x] = "T" if (x - left) % 6 != 5 else "t"
            elif y == seam:
                m[y][x] = "J"
            elif x in (left, left + 1, right - 1, right):
                m[y][x] = "E" if x in (left, right - 1) else "e"
            elif y in (top + 3, seam - 1, seam + 1, bottom):
                m[y][x] = "E" if y in (top + 3, seam + 1) else "e"
            else:
                # Planks: a joint line every four rows, butt joints staggered row by row.
                band = (y - top) // 4
                if (y - top) % 4 == 3:
                    m[y][x] = "P"
                elif (x + band * 5) % 13 == 0:
                    m[y][x] = "P"
                else:
                    m[y][x] = "L" if (y - top) % 4 == 0 else "B"
    # The latch across the seam.
    for y in range(seam - 3, seam + 4):
        for x in range(14, 18):
            m[y][x] = "A" if (x in (14, 17) or y in (seam - 3, seam + 3)) else "a"
    m[seam][15] = m[seam][16] = "G"
    m[seam + 1][15] = m[seam + 1][16] = "g"
    m = outlined(m)
    if gold:
        colours = {
            "K": hex_colour("3a2406"),
            "T": hex_colour("ffe27a"), "t": hex_colour("e0a928"),
            "L": hex_colour("ffd24d"), "B": hex_colour("eeb22a"), "P": hex_colour("b67a12"),
            "E": hex_colour("fff2b0"), "e": hex_colour("c78a14"),
            "J": hex_colour("5c3a08"),
            "A": hex_colour("fff2b0"), "a": hex_colour("e8b838"),
            "G": hex_colour("a47cff"), "g": hex_colour("4b2a85"),
        }
    else:
        colours = {
            "K": hex_colour("24160b"),
            "T": hex_colour("c99556"), "t": hex_colour("8a5a2c"),
            "L": hex_colour("b57d40"), "B": hex_colour("9c6732"), "P": hex_colour("6a4220"),
            "E": hex_colour("9aa2ac"), "e": hex_colour("555c66"),
            "J": hex_colour("3a2412"),
            "A": hex_colour("f2c94c"), "a": hex_colour("c9961e"),
            "G": hex_colour("2e1c0e"), "g": hex_colour("6b4a12"),
        }
    return encode_png(256, 256, upscale(render_materials(m, colours), 256))


def pixel_icon(material_at, glint, colours):
    """A 16 x 16 pixel icon (shown at 64 x 64): `material_at(px, py)` names the material of the pixel
    whose centre is there (None for clear), `glint` (x, y) gets the highlight "w", then an outline."""
    n = 16
    m = [[material_at(x + 0.5, y + 0.5) for x in range(n)] for y in range(n)]
    m[glint[1]][glint[0]] = "w"
    m = outlined(m)
    return encode_png(64, 64, upscale(render_materials(m, colours), 64))


def draw_orb():
    def material(px, py):
        d = math.hypot(px - 7.5, py - 7.5)
        if d > 6.2:
            return None
        core = math.hypot(px - 6.6, py - 6.6)
        return "W" if core < 1.3 else "Y" if core < 2.8 else "G" if d < 4.9 else "D"

    return pixel_icon(material, (5, 5), {
        "K": hex_colour("1d4a0c"),
        "D": hex_colour("4f9e14"),
        "G": hex_colour("8fd626"),
        "Y": hex_colour("d2f246"),
        "W": hex_colour("f4ffb0"),
        "w": hex_colour("ffffff"),
    })


def draw_nether_star():
    """The battle pass's reward icon when a reward brings no picture: a pale four-pointed star."""
    def material(px, py):
        dx, dy = abs(px - 7.5), abs(py - 7.5)
        # A diamond whose sides curve inwards: the points reach the edges, the middle stays full.
        if math.sqrt(dx) + math.sqrt(dy) > 2.55:
            return None
        d = math.hypot(dx, dy)
        return "W" if d < 1.6 else "L" if d < 3.4 else "P"

    return pixel_icon(material, (6, 6), {
        "K": hex_colour("3a3550"),
        "P": hex_colour("b9b3d6"),
        "L": hex_colour("e4e0f5"),
        "W": hex_colour("ffffff"),
        "w": hex_colour("fffbe0"),
    })


# ---------------------------------------------------------------------------------------------------
# Default skin, in the usual 64 x 64 layout with the outer layer left empty

SKIN = {
    "hair": hex_colour("3b271b"), "hair_dark": hex_colour("2c1d14"),
    "skin": hex_colour("d6a07c"), "skin_shade": hex_colour("bf8a68"), "mouth": hex_colour("9c604a"),
    "eye_white": hex_colour("f4f1ea"), "iris": hex_colour("5b3fb0"),
    "hood": hex_colour("4b2a85"), "hood_light": hex_colour("5d37a0"), "hood_dark": hex_colour("37205f"),
    "gold": hex_colour("f4c542"),
    "trousers": hex_colour("2a2e3b"), "trousers_dark": hex_colour("21242f"),
    "shoe": hex_colour("1a1a1f"), "sole": hex_colour("4a4a52"),
}

HEAD_FRONT = (
    "HHHHHHHH",
    "HHHHHHHH",
    "HHhSSShH",
    "HSSSSSSS",
    "SWISSIWS",
    "SSSNNSSS",
    "SSSMMSSS",
    "SSSSSSSS",
)
BODY_FRONT = (
    "lllSSlll",
    "vvvllvvv",
    "vvvvvvvv",
    "vGvvvvGv",
    "vvGvvGvv",
    "vvvGGvvv",
    "vvvvvvvv",
    "vvvvvvvv",
    "vvvvvvvv",
    "vvvvvvvv",
    "dddddddd",
    "dddddddd",
)
SKIN_KEYS = {
    "H": "hair", "h": "hair_dark", "S": "skin", "N": "skin_shade", "M": "mouth",
    "W": "eye_white", "I": "iris", "v": "hood", "l": "hood_light", "d": "hood_dark", "G": "gold",
}


def draw_skin():
    px = [[CLEAR] * 64 for _ in range(64)]

    def fill(x, y, w, h, key):
        for v in range(y, y + h):
            for u in range(x, x + w):
                px[v][u] = SKIN[key]

    def stamp(x, y, pattern):
        for v, line in enumerate(pattern):
            for u, ch in enumerate(line):
                px[y + v][x + u] = SKIN[SKIN_KEYS[ch]]

    # Head: top, bottom, then right, front, left and back faces.
    fill(8, 0, 8, 8, "hair")
    fill(16, 0, 8, 8, "skin_shade")
    stamp(8, 8, HEAD_FRONT)
    for side_x, back_cols in ((0, range(0, 3)), (16, range(5, 8))):
        fill(side_x, 8, 8, 8, "skin")
        fill(side_x, 8, 8, 3, "hair")
        for u in back_cols:
            fill(side_x + u, 11, 1, 3, "hair")
    fill(24, 8, 8, 7, "hair")
    fill(24, 15, 8, 1, "hair_dark")

    # Body: top, bottom, right, front, left, back.
    fill(20, 16, 8, 4, "hood")
    fill(28, 16, 8, 4, "trousers")
    for x in (16, 28):
        fill(x, 20, 4, 10, "hood")
        fill(x, 20, 4, 1, "hood_light")
        fill(x, 30, 4, 2, "hood_dark")
    stamp(20, 20, BODY_FRONT)
    fill(32, 20, 8, 10, "hood")
    fill(32, 20, 8, 3, "hood_dark")  # the hood folded on the back
    fill(32, 30, 8, 2, "hood_dark")

    # Arms (right at 40,16, left at 32,48): sleeve with a gold cuff, then the hand.
    for ax, ay in ((40, 16), (32, 48)):
        fill(ax + 4, ay, 4, 4, "hood")
        fill(ax + 8, ay, 4, 4, "skin_shade")
        fill(ax, ay + 4, 16, 8, "hood")
        fill(ax, ay + 12, 16, 1, "gold")
        fill(ax, ay + 13, 16, 3, "skin")
        fill(ax + 12, ay + 4, 4, 8, "hood_dark")

    # Legs (right at 0,16, left at 16,48): trousers down to the shoes.
    for lx, ly in ((0, 16), (16, 48)):
        fill(lx + 4, ly, 4, 4, "trousers")
        fill(lx + 8, ly, 4, 4, "sole")
        fill(lx, ly + 4, 16, 9, "trousers")
        fill(lx + 12, ly + 4, 4, 9, "trousers_dark")
        fill(lx, ly + 13, 16, 3, "shoe")
        fill(lx, ly + 15, 16, 1, "sole")
    return encode_png(64, 64, px, palette=True)


# ---------------------------------------------------------------------------------------------------
# Badges: small flat pictures on a 24 x 24 view box

SVG_OPEN = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">\n'

BADGES = {
    "founder": """\
  <path d="M3.2 8.6l4.3 3.7L12 4.8l4.5 7.5 4.3-3.7-1.9 9.6H5.1z" fill="#f5c542" stroke="#9a5f0a" stroke-width="1.3" stroke-linejoin="round"/>
  <rect x="5" y="17.6" width="14" height="3" rx="0.9" fill="#d8951c" stroke="#9a5f0a" stroke-width="1.3"/>
  <circle cx="12" cy="13.6" r="1.7" fill="#7c3aed"/>
  <circle cx="7.7" cy="15.2" r="1" fill="#e11d48"/>
  <circle cx="16.3" cy="15.2" r="1" fill="#e11d48"/>
  <circle cx="3.2" cy="8.6" r="1.3" fill="#ffe27a"/>
  <circle cx="12" cy="4.6" r="1.3" fill="#ffe27a"/>
  <circle cx="20.8" cy="8.6" r="1.3" fill="#ffe27a"/>
""",
    "staff": """\
  <path d="M12 2.4l8.2 3.1v6.1c0 5.1-3.5 8.8-8.2 10.1-4.7-1.3-8.2-5-8.2-10.1V5.5z" fill="#e5484d" stroke="#7f1d1d" stroke-width="1.3" stroke-linejoin="round"/>
  <path d="M12 3.3v17.4c4-1.3 7.1-4.6 7.1-9.1V6.3z" fill="#c93338"/>
  <path d="M12 7.2l1.12 2.86 3.06.18-2.37 1.95.78 2.97L12 13.5l-2.59 1.66.78-2.97-2.37-1.95 3.06-.18z" fill="#fff"/>
""",
    "verified": """\
  <path d="M12 1.6l2.23 2.09 2.97-.7.88 2.93 2.93.88-.7 2.97L22.4 12l-2.09 2.23.7 2.97-2.93.88-.88 2.93-2.97-.7L12 22.4l-2.23-2.09-2.97.7-.88-2.93-2.93-.88.7-2.97L1.6 12l2.09-2.23-.7-2.97 2.93-.88.88-2.93 2.97.7z" fill="#2f80ed" stroke="#1e4f9c" stroke-width="1" stroke-linejoin="round"/>
  <path d="M7.6 12.3l3 3 5.9-6.2" fill="none" stroke="#fff" stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round"/>
""",
    "vip": """\
  <path d="M6.4 3.8h11.2L22 9.2 12 21 2 9.2z" fill="#ec4899" stroke="#831843" stroke-width="1.3" stroke-linejoin="round"/>
  <path d="M2 9.2h20L17.6 3.8H6.4z" fill="#f9a8d4"/>
  <path d="M7.8 9.2L12 21l4.2-11.8z" fill="#db2777"/>
  <path d="M7.8 9.2L10 3.8h4l2.2 5.4z" fill="#fce7f3"/>
  <path d="M2 9.2h20L12 21z" fill="none" stroke="#831843" stroke-width="1.3" stroke-linejoin="round"/>
""",
    "early_supporter": """\
  <path d="M5.2 16.6a6.8 6.8 0 0 1 13.6 0z" fill="#fb923c"/>
  <path d="M5.3 12.1L3.4 11M8.1 9.3L7 7.4M12 8.2V6M15.9 9.3L17 7.4M18.7 12.1l1.9-1.1" stroke="#f59e0b" stroke-width="1.7" stroke-linecap="round"/>
  <path d="M12 15.4c-1.9-1.2-3-2.2-3-3.4 0-.9.7-1.5 1.5-1.5.6 0 1.1.3 1.5.9.4-.6.9-.9 1.5-.9.8 0 1.5.6 1.5 1.5 0 1.2-1.1 2.2-3 3.4z" fill="#fff7ed"/>
  <path d="M2.6 17.4h18.8" stroke="#c2410c" stroke-width="1.9" stroke-linecap="round"/>
  <path d="M6.4 20.6h11.2" stroke="#fdba74" stroke-width="1.7" stroke-linecap="round"/>
""",
    "beta_tester": """\
  <path d="M10 3.6v5.3L4.7 18.1A2 2 0 0 0 6.4 21h11.2a2 2 0 0 0 1.7-2.9L14 8.9V3.6z" fill="#e6f0f7"/>
  <path d="M7.3 14.2h9.4l2.6 3.9A2 2 0 0 1 17.6 21H6.4a2 2 0 0 1-1.7-2.9z" fill="#34d399"/>
  <circle cx="10.4" cy="17.4" r="1.1" fill="#a7f3d0"/>
  <circle cx="13.9" cy="18.9" r="0.8" fill="#a7f3d0"/>
  <circle cx="12.6" cy="11.6" r="0.7" fill="#34d399"/>
  <path d="M10 3.6v5.3L4.7 18.1A2 2 0 0 0 6.4 21h11.2a2 2 0 0 0 1.7-2.9L14 8.9V3.6M8.6 3.4h6.8" fill="none" stroke="#30506b" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/>
""",
    "builder": """\
  <rect x="2.5" y="16.2" width="19" height="5.6" rx="0.8" fill="#c2562c" stroke="#6b2a12" stroke-width="1"/>
  <path d="M2.5 19h19M8.5 16.2V19M15.5 16.2V19M12 19v2.8" stroke="#f3d3bd" stroke-width="0.9"/>
  <path d="M6.2 15.4l8.6-8.6" stroke="#6b3f17" stroke-width="3.4" stroke-linecap="round"/>
  <path d="M6.2 15.4l8.6-8.6" stroke="#c08043" stroke-width="1.8" stroke-linecap="round"/>
  <path d="M11.4 5.2l3.6-3.6 5.4 5.4-3.6 3.6z" fill="#9aa6b2" stroke="#3f4a56" stroke-width="1.2" stroke-linejoin="round"/>
  <path d="M13.5 3.1l1.5-1.5 5.4 5.4-1.5 1.5z" fill="#d6dde4"/>
""",
    "streamer": """\
  <rect x="2.4" y="4.6" width="19.2" height="14.2" rx="3.6" fill="#8b5cf6" stroke="#4c1d95" stroke-width="1.3"/>
  <path d="M10 8.6l5.6 3.1-5.6 3.1z" fill="#fff" stroke="#fff" stroke-width="1.3" stroke-linejoin="round"/>
  <path d="M8.4 21.2h7.2" stroke="#4c1d95" stroke-width="1.6" stroke-linecap="round"/>
  <circle cx="18.4" cy="7.8" r="1.3" fill="#f43f5e"/>
""",
}


def badge_svg(body):
    return SVG_OPEN + body + "</svg>\n"


# ---------------------------------------------------------------------------------------------------


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "frontend"
    assets = root / "assets"
    (assets / "badges").mkdir(parents=True, exist_ok=True)
    (root / "img").mkdir(parents=True, exist_ok=True)
    (assets / "battle-pass").mkdir(parents=True, exist_ok=True)
    outputs = {
        assets / "logo.png": draw_logo,
        assets / "bg.jpg": draw_background,
        assets / "cash-coin.png": draw_coin,
        assets / "cash-sack.png": draw_sack,
        assets / "cash-chest-wood.png": lambda: draw_chest(gold=False),
        assets / "cash-chest-gold.png": lambda: draw_chest(gold=True),
        assets / "xp-orb.png": draw_orb,
        assets / "battle-pass" / "nether_star.png": draw_nether_star,
        root / "img" / "default_skin.png": draw_skin,
    }
    for path, draw in outputs.items():
        path.write_bytes(draw())
    for badge_id, body in BADGES.items():
        (assets / "badges" / f"{badge_id}.svg").write_text(badge_svg(body), encoding="utf-8")


if __name__ == "__main__":
    main()
