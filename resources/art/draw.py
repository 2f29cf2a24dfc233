#!/usr/bin/env python3
"""Draws the product's artwork and writes it as Windows ICO and BMP files.

Standard library only; the file formats are written by hand:
  product.ico   the program icon, an index card in front of a second one
                (32x32 and 16x16, each a PNG with alpha)
  document.ico  the ".kiv" document icon: a page with a small card on it
  banner.bmp    the setup dialog's banner, 129x273, 8-bit: its 1641 colours
                (a smooth gradient with a glow and anti-aliased shapes) on a
                palette of 256 fitted to them (fit_palette); 96% of the
                pixels come out within one level of the drawing, all within
                ten. A third of the 24-bit file's size, shown the same.
  browse.bmp    the "Browse ..." glyph, a folder 16x16 in two states side
                by side (normal, disabled), 32x16, 24-bit; the transparent
                colour is magenta (255, 0, 255), also the bottom-left pixel

Usage: draw.py [OUTPUT_FOLDER]   (default: the resources folder above this)
"""

import collections
import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # supersampling per axis for shape edges


# ---- colours and canvas ------------------------------------------------------

def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255.0, int(text[2:4], 16) / 255.0, int(text[4:6], 16) / 255.0, alpha)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


class Canvas:
    """Straight-alpha RGBA pixels, 0..1, row 0 at the top."""

    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 0.0)):
        self.width, self.height = width, height
        self.px = [[list(fill) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, coverage=1.0):
        if not (0 <= x < self.width and 0 <= y < self.height) or coverage <= 0:
            return
        r, g, b, a = colour
        a *= min(coverage, 1.0)
        dst = self.px[y][x]
        out_a = a + dst[3] * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            dst[i] = (c * a + dst[i] * dst[3] * (1 - a)) / out_a
        dst[3] = out_a

    def rect(self, x0, y0, x1, y1, colour):
        """Axis-aligned rectangle with exact area coverage at its edges."""
        for y in range(max(0, math.floor(y0)), min(self.height, math.ceil(y1))):
            cy = min(y1, y + 1) - max(y0, y)
            for x in range(max(0, math.floor(x0)), min(self.width, math.ceil(x1))):
                cx = min(x1, x + 1) - max(x0, x)
                self.blend(x, y, colour, cx * cy)

    def shape(self, inside, bbox, colour):
        """Any shape given by a point test, supersampled at its edges."""
        x0, y0, x1, y1 = bbox
        n = SAMPLES
        for y in range(max(0, math.floor(y0)), min(self.height, math.ceil(y1))):
            for x in range(max(0, math.floor(x0)), min(self.width, math.ceil(x1))):
                hits = 0
                for sy in range(n):
                    for sx in range(n):
                        if inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n):
                            hits += 1
                if hits:
                    self.blend(x, y, colour, hits / (n * n))

    def round_rect(self, x0, y0, x1, y1, radius, colour):
        def inside(px, py):
            if not (x0 <= px < x1 and y0 <= py < y1):
                return False
            cx = min(max(px, x0 + radius), x1 - radius)
            cy = min(max(py, y0 + radius), y1 - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius
        self.shape(inside, (x0, y0, x1, y1), colour)

    def polygon(self, points, colour):
        def inside(px, py):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(inside, (min(xs), min(ys), max(xs) + 1, max(ys) + 1), colour)

    def paste(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                self.blend(x + ox, y + oy, tuple(other.px[y][x]))


# ---- file formats ---------------------------------------------------------------

def _png(canvas):
    """A PNG of the canvas: 8-bit RGBA, unfiltered rows, clear pixels black."""
    raw = bytearray()
    for y in range(canvas.height):
        raw.append(0)  # filter type: none
        for r, g, b, a in canvas.px[y]:
            if a <= 0.0:
                raw += b"\0\0\0\0"
            else:
                raw += bytes((round(r * 255), round(g * 255), round(b * 255), round(a * 255)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def write_ico(path, canvases):
    """One icon file with a PNG image (32-bit colour with alpha) per canvas,
    which Windows Vista and later read at any size: a fraction of the bytes
    of a DIB image with its AND mask, shown the same."""
    images = [(c, _png(c)) for c in canvases]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for c, data in images:
        out += struct.pack("<BBBBHHII", c.width % 256, c.height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def _laid_on(canvas, background):
    """Rows of (r, g, b) bytes, top row first: what is not opaque laid on the background."""
    return [[tuple(round((c * a + bg * (1 - a)) * 255) for c, bg in zip((r, g, b), background))
             for r, g, b, a in canvas.px[y]] for y in range(canvas.height)]


def _bmp(canvas, bits, colour_table, rows):
    """A bottom-up BMP of `rows` (bytes per pixel row, top row first)."""
    stride = (canvas.width * bits // 8 + 3) // 4 * 4
    pixels = b"".join(row + bytes(stride - len(row)) for row in reversed(rows))
    offset = 14 + 40 + len(colour_table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, bits, 0, len(pixels), 2835, 2835,
                       len(colour_table) // 4, 0)
    return header + info + colour_table + pixels


def write_bmp24(path, canvas, background=(1.0, 1.0, 1.0)):
    """24-bit BMP; what is not opaque is laid on the background."""
    rows = [b"".join(bytes((b, g, r)) for r, g, b in row) for row in _laid_on(canvas, background)]
    with open(path, "wb") as f:
        f.write(_bmp(canvas, 24, b"", rows))


def write_bmp8(path, canvas, background=(1.0, 1.0, 1.0)):
    """8-bit BMP with a palette fitted to the picture (fit_palette)."""
    rows = _laid_on(canvas, background)
    palette, index = fit_palette(collections.Counter(c for row in rows for c in row))
    colour_table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    with open(path, "wb") as f:
        f.write(_bmp(canvas, 8, colour_table, [bytes(index[c] for c in row) for row in rows]))


def _distance(a, b):
    return (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 + (a[2] - b[2]) ** 2


def _levels_off(a, b):
    return max(abs(a[k] - b[k]) for k in range(3))


def _median_cut(counts, colours, size):
    """`colours` split into `size` boxes, each time the box whose widest
    channel spread, times its pixels, is largest, at its pixels' median."""
    def spread(box):
        ranges = [max(c[k] for c in box) - min(c[k] for c in box) for k in range(3)]
        return max(ranges) * sum(counts[c] for c in box), ranges.index(max(ranges))

    boxes = [colours]
    while len(boxes) < size:
        i = max((i for i, box in enumerate(boxes) if len(box) > 1), key=lambda i: spread(boxes[i])[0])
        axis = spread(boxes[i])[1]
        box = sorted(boxes[i], key=lambda c: (c[axis], c))
        half, seen = sum(counts[c] for c in box) / 2, 0
        for cut, c in enumerate(box, 1):
            seen += counts[c]
            if seen >= half:
                break
        cut = min(cut, len(box) - 1)
        boxes[i:i + 1] = [box[:cut], box[cut:]]
    return boxes


def fit_palette(counts, size=256):
    """A palette of at most `size` colours for the colours counted in `counts`
    ({(r, g, b): pixels}), and each colour's index in it.

    Median cut by pixel count, then Lloyd's refinement, gives a palette that
    is close where the pixels are many (the gradient) but can leave a rare
    colour (an anti-aliased edge pixel) 20 levels off. So, while that helps,
    the two entries whose merging costs least are merged and the entry freed
    goes to the colour that is furthest off. Deterministic: no randomness,
    colours always taken in sorted order."""
    colours = sorted(counts)
    if len(colours) <= size:
        return colours, {c: i for i, c in enumerate(colours)}

    def centroid(group):
        weight = sum(counts[c] for c in group)
        return tuple(round(sum(c[k] * counts[c] for c in group) / weight) for k in range(3))

    def assign(palette):
        return {c: min(range(len(palette)), key=lambda i: _distance(c, palette[i])) for c in colours}

    def groups_of(palette, index):
        groups = [[] for _ in palette]
        for c in colours:
            groups[index[c]].append(c)
        return groups

    def refine(palette):
        groups = groups_of(palette, assign(palette))
        return [centroid(g) if g else palette[i] for i, g in enumerate(groups)]

    palette = [centroid(box) for box in _median_cut(counts, colours, size)]
    for _ in range(6):
        palette = refine(palette)

    index = assign(palette)
    best, best_error, since_better = palette, max(_levels_off(c, palette[index[c]]) for c in colours), 0
    while since_better < 5:
        groups = groups_of(palette, index)
        weight = [sum(counts[c] for c in g) for g in groups]
        _, i, j = min((_distance(palette[i], palette[j]) * weight[i] * weight[j] / max(1, weight[i] + weight[j]), i, j)
                      for i in range(len(palette)) for j in range(i + 1, len(palette)))
        furthest = max(colours, key=lambda c: (_levels_off(c, palette[index[c]]), counts[c], c))
        merged = centroid(groups[i] + groups[j]) if groups[i] + groups[j] else palette[i]
        palette = refine([p for k, p in enumerate(palette) if k not in (i, j)] + [merged, furthest])
        index = assign(palette)
        error = max(_levels_off(c, palette[index[c]]) for c in colours)
        if error < best_error:
            best, best_error, since_better = palette, error, 0
        else:
            since_better += 1
    palette = sorted(set(best))
    return palette, assign(palette)


# ---- the index card motif ---------------------------------------------------------

INK = hex_colour("2b4466")
CARD = hex_colour("fffdf6")
BACK_CARD = hex_colour("d5e4f6")
RED_RULE = hex_colour("d9463e")
BLUE_RULE = hex_colour("8fb1dc")
TAB = hex_colour("f2a22c")
TAB_DARK = hex_colour("b8731a")
SHADOW = (0.0, 0.0, 0.0, 0.22)


def card_32(c, ox=0, oy=0):
    # soft shadow under both cards
    c.round_rect(ox + 7, oy + 5, ox + 31, oy + 24, 2, SHADOW)
    c.round_rect(ox + 3, oy + 11, ox + 28, oy + 31, 2, SHADOW)
    # the card behind, with its divider tab
    c.round_rect(ox + 19, oy + 0, ox + 28, oy + 6, 1.5, TAB_DARK)
    c.round_rect(ox + 20, oy + 1, ox + 27, oy + 6, 1, TAB)
    c.round_rect(ox + 6, oy + 3, ox + 30, oy + 22, 2, INK)
    c.round_rect(ox + 7, oy + 4, ox + 29, oy + 21, 1.2, BACK_CARD)
    for y in (8, 11, 14):
        c.rect(ox + 9, oy + y, ox + 27, oy + y + 1, hex_colour("a9c3e6"))
    # the card in front
    c.round_rect(ox + 2, oy + 9, ox + 27, oy + 30, 2, INK)
    c.round_rect(ox + 3, oy + 10, ox + 26, oy + 29, 1.2, CARD)
    c.rect(ox + 5, oy + 12, ox + 15, oy + 14, INK)   # the title
    c.rect(ox + 3, oy + 15, ox + 26, oy + 16, RED_RULE)  # the red top rule
    for y in (19, 22, 25):
        c.rect(ox + 5, oy + y, ox + 24, oy + y + 1, BLUE_RULE)
    c.rect(ox + 5, oy + 19, ox + 19, oy + 20, hex_colour("5d7ea8"))  # a line of text
    c.rect(ox + 5, oy + 22, ox + 22, oy + 23, hex_colour("5d7ea8"))


def card_16(c, ox=0, oy=0):
    c.rect(ox + 4, oy + 2, ox + 16, oy + 11, SHADOW)
    c.rect(ox + 2, oy + 7, ox + 14, oy + 16, SHADOW)
    c.rect(ox + 10, oy + 0, ox + 14, oy + 3, TAB_DARK)
    c.rect(ox + 11, oy + 1, ox + 13, oy + 3, TAB)
    c.rect(ox + 3, oy + 2, ox + 15, oy + 10, INK)
    c.rect(ox + 4, oy + 3, ox + 14, oy + 9, BACK_CARD)
    c.rect(ox + 1, oy + 5, ox + 13, oy + 15, INK)
    c.rect(ox + 2, oy + 6, ox + 12, oy + 14, CARD)
    c.rect(ox + 3, oy + 7, ox + 8, oy + 8, INK)
    c.rect(ox + 2, oy + 9, ox + 12, oy + 10, RED_RULE)
    for y in (11, 13):
        c.rect(ox + 3, oy + y, ox + 11, oy + y + 1, BLUE_RULE)


def product_icons():
    big, small = Canvas(32, 32), Canvas(16, 16)
    card_32(big)
    card_16(small)
    return [big, small]


PAGE = hex_colour("ffffff")
PAGE_EDGE = hex_colour("6b7f99")
FOLD = hex_colour("dde6f1")
PAGE_LINE = hex_colour("c3cfdd")


def document_icons():
    big = Canvas(32, 32)
    fold = 8
    big.polygon([(5, 1), (26 - fold, 1), (26, 1 + fold), (26, 31), (5, 31)], PAGE_EDGE)
    big.polygon([(6, 2), (25 - fold, 2), (25, 2 + fold), (25, 30), (6, 30)], PAGE)
    big.polygon([(26 - fold, 1), (26 - fold, 1 + fold), (26, 1 + fold)], PAGE_EDGE)
    big.polygon([(27 - fold, 3), (27 - fold, fold), (24, fold)], FOLD)
    for y in (6, 9, 12):
        big.rect(9, y, 9 + (8 if y < 10 else 13), y + 1, PAGE_LINE)
    small = Canvas(16, 16)
    card_16(small)
    big.paste(small, 13, 15)

    little = Canvas(16, 16)
    little.rect(2, 0, 11, 16, PAGE_EDGE)
    little.rect(11, 3, 14, 16, PAGE_EDGE)
    little.polygon([(11, 0), (14, 3), (11, 3)], PAGE_EDGE)
    little.rect(3, 1, 10, 15, PAGE)
    little.rect(10, 4, 13, 15, PAGE)
    little.rect(10, 1, 11, 4, FOLD)
    little.rect(11, 3, 13, 4, FOLD)
    little.rect(4, 4, 9, 5, INK)
    little.rect(3, 6, 13, 7, RED_RULE)
    for y in (8, 10, 12):
        little.rect(4, y, 12, y + 1, BLUE_RULE)
    return [big, little]


# ---- the banner ------------------------------------------------------------------

# A tiny bitmap font of our own: each glyph is rows of '#' and '.'.
FONT = {
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    "i": ["#", ".", "#", "#", "#", "#", "#"],
    "n": [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "d": ["....#", "....#", ".##.#", "#..##", "#...#", "#..##", ".##.#"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "x": [".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    ".": [".", ".", ".", ".", ".", ".", "#"],
    " ": ["..", "..", "..", "..", "..", "..", ".."],
}


def text_width(text, scale):
    return sum((len(FONT[ch][0]) + 1) * scale for ch in text) - scale


def draw_text(c, text, x, y, scale, colour):
    for ch in text:
        glyph = FONT[ch]
        for row, bits in enumerate(glyph):
            for col, bit in enumerate(bits):
                if bit == "#":
                    c.rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, colour)
        x += (len(glyph[0]) + 1) * scale


def rotated_rect(cx, cy, w, h, angle):
    """Corners of a w x h rectangle centred on (cx, cy), turned by angle degrees."""
    a = math.radians(angle)
    ca, sa = math.cos(a), math.sin(a)
    pts = []
    for dx, dy in ((-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)):
        pts.append((cx + dx * ca - dy * sa, cy + dx * sa + dy * ca))
    return pts


def card_on_banner(c, cx, cy, angle, face, tab=False):
    w, h = 92, 60
    a = math.radians(angle)
    ca, sa = math.cos(a), math.sin(a)

    def at(dx, dy):
        return (cx + dx * ca - dy * sa, cy + dx * sa + dy * ca)

    def band(x0, y0, x1, y1):
        return [at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)]

    c.polygon([(x + 2, y + 3) for x, y in rotated_rect(cx, cy, w, h, angle)], (0, 0, 0, 0.28))
    if tab:  # a divider tab standing up behind the card's top edge
        c.polygon(band(w / 2 - 32, -h / 2 - 8, w / 2 - 12, -h / 2 + 2), hex_colour("1b2c47", 0.9))
        c.polygon(band(w / 2 - 31, -h / 2 - 7, w / 2 - 13, -h / 2 + 2), TAB)
    c.polygon(rotated_rect(cx, cy, w + 2, h + 2, angle), hex_colour("1b2c47", 0.9))
    c.polygon(rotated_rect(cx, cy, w, h, angle), face)
    c.polygon(band(-w / 2 + 6, -h / 2 + 5, -w / 2 + 40, -h / 2 + 9), INK)
    c.polygon(band(-w / 2, -h / 2 + 13, w / 2, -h / 2 + 14.2), RED_RULE)
    for i in range(4):
        y = -h / 2 + 22 + i * 9
        c.polygon(band(-w / 2 + 5, y, w / 2 - 5, y + 1.1), BLUE_RULE)


def banner():
    width, height = 129, 273
    c = Canvas(width, height)
    top, bottom = hex_colour("16284a"), hex_colour("2e6aa3")
    for y in range(height):
        t = y / (height - 1)
        row = mix(top, bottom, t * t * (3 - 2 * t))
        for x in range(width):
            # a faint light from the upper left
            glow = max(0.0, 1.0 - math.hypot(x - 10, y - 40) / 190.0) * 0.10
            c.px[y][x] = [min(1.0, row[i] + glow) for i in range(3)] + [1.0]

    # The setup dialog puts the product icon over the banner's top-left
    # corner (banner pixels 8 to 40), so the lettering starts below it.
    top_text = 50
    draw_text(c, "KIV", 14 + 1, top_text + 1, 4, (0, 0, 0, 0.35))
    draw_text(c, "KIV", 14, top_text, 4, hex_colour("ffffff"))
    draw_text(c, "Quindex", 15 + 1, top_text + 36 + 1, 2, (0, 0, 0, 0.35))
    draw_text(c, "Quindex", 15, top_text + 36, 2, hex_colour("e8f0fa"))
    c.rect(15, top_text + 56, 15 + text_width("Quindex", 2), top_text + 57, hex_colour("f2a22c"))
    draw_text(c, "2.0", 15, top_text + 64, 2, hex_colour("f2a22c"))

    # three cards, fanned, low on the banner
    card_on_banner(c, 60, 178, -14, BACK_CARD)
    card_on_banner(c, 66, 200, -4, hex_colour("eef3fa"))
    card_on_banner(c, 70, 224, 7, CARD, tab=True)
    c.rect(12, height - 14, width - 12, height - 13, hex_colour("ffffff", 0.25))
    return c


# ---- the "Browse ..." glyph ----------------------------------------------------------

MAGENTA = (1.0, 0.0, 1.0)


def folder(c, ox, palette):
    """A closed folder drawn on whole pixels: keyed transparency has no
    partial pixels, so nothing here is anti-aliased."""
    edge, back, front, light = palette
    c.rect(ox + 1, 3, ox + 7, 4, edge)      # tab top
    c.rect(ox + 1, 4, ox + 2, 14, edge)     # left edge
    c.rect(ox + 7, 4, ox + 8, 5, edge)      # tab slope
    c.rect(ox + 8, 5, ox + 15, 6, edge)     # back top
    c.rect(ox + 14, 6, ox + 15, 14, edge)   # right edge
    c.rect(ox + 1, 13, ox + 15, 14, edge)   # bottom
    c.rect(ox + 2, 4, ox + 7, 7, back)      # tab and back panel
    c.rect(ox + 7, 5, ox + 8, 7, back)
    c.rect(ox + 8, 6, ox + 14, 7, back)
    c.rect(ox + 2, 7, ox + 14, 8, edge)     # front panel's top edge
    c.rect(ox + 2, 8, ox + 14, 13, front)
    c.rect(ox + 2, 8, ox + 14, 9, light)    # highlight along the front's top
    c.rect(ox + 2, 4, ox + 6, 5, light)


def browse_glyph():
    c = Canvas(32, 16, fill=MAGENTA + (1.0,))
    normal = (hex_colour("9a6a12"), hex_colour("e8b548"), hex_colour("f7cf5c"), hex_colour("fde79e"))
    folder(c, 0, normal)
    # disabled: a flat grey folder with a white emboss below and to the right
    white = hex_colour("ffffff")
    grey = (hex_colour("808080"), hex_colour("a0a0a0"), hex_colour("b4b4b4"), hex_colour("c8c8c8"))
    emboss = Canvas(16, 16)
    folder(emboss, 0, (white, white, white, white))
    for y in range(15):
        for x in range(15):
            if emboss.px[y][x][3] > 0:
                c.blend(16 + x + 1, y + 1, tuple(white))
    folder(c, 16, grey)
    for half in (0, 16):
        c.px[15][half] = list(MAGENTA) + [1.0]
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    write_ico(os.path.join(out, "product.ico"), product_icons())
    write_ico(os.path.join(out, "document.ico"), document_icons())
    write_bmp8(os.path.join(out, "banner.bmp"), banner())
    write_bmp24(os.path.join(out, "browse.bmp"), browse_glyph(), background=MAGENTA)


if __name__ == "__main__":
    main()
