#!/usr/bin/env python3
"""Draws the main menu's icons and the application's favicon (64 x 64 PNG)
into wwwroot/files.

Each icon is a white pictogram on a rounded tile of its own colour. Shapes
are tested at 4 x 4 points a pixel, which smooths the edges. Only the
standard library is used: run it again after changing a drawing.

    tools/make-menu-icons.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4
WHITE = (255, 255, 255)


# ------------------------------------------------------------------ shapes
# A shape is a function (x, y) -> bool in pixel units, y pointing down.

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def rrect(x0, y0, x1, y1, r=0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return inside


def poly(*points):
    def inside(x, y):
        result = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                result = not result
        return result
    return inside


def line(x0, y0, x1, y1, width):
    """A stroke with round ends."""
    half = width / 2

    def inside(x, y):
        vx, vy = x1 - x0, y1 - y0
        t = ((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy)
        t = min(1, max(0, t))
        px, py = x0 + t * vx - x, y0 + t * vy - y
        return px * px + py * py <= half * half
    return inside


def arc(cx, cy, r, width, start, end):
    """A stroke along a circle from angle start to end (degrees, clockwise
    from three o'clock), with round ends."""
    half = width / 2
    a0, a1 = math.radians(start), math.radians(end)
    caps = [circle(cx + r * math.cos(a), cy + r * math.sin(a), half) for a in (a0, a1)]

    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) <= half:
            a = math.atan2(y - cy, x - cx)
            while a < a0:
                a += 2 * math.pi
            if a <= a1:
                return True
        return any(c(x, y) for c in caps)
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, *holes):
    return lambda x, y: shape(x, y) and not any(h(x, y) for h in holes)


def intersect(a, b):
    return lambda x, y: a(x, y) and b(x, y)


def grow(shape, d):
    """The shape widened by about d pixels (for a gap around it)."""
    moves = [(d * math.cos(a), d * math.sin(a)) for a in (i * math.pi / 8 for i in range(16))]
    return lambda x, y: shape(x, y) or any(shape(x + mx, y + my) for mx, my in moves)


# ------------------------------------------------------------------ drawing

def render(tile_colour, layers):
    """layers: (shape, colour, opacity) painted in order over the tile."""
    tile = rrect(1, 1, SIZE - 1, SIZE - 1, 12)
    all_layers = [(tile, tile_colour, 1.0)] + list(layers)
    rows = []
    step = 1 / SAMPLES
    offsets = [(i + 0.5) * step for i in range(SAMPLES)]
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            points = [(px + ox, py + oy) for oy in offsets for ox in offsets]
            r = g = b = a = 0.0
            for shape, colour, opacity in all_layers:
                hits = sum(1 for (x, y) in points if shape(x, y))
                if not hits:
                    continue
                cover = hits / len(points) * opacity
                # "over" compositing, kept premultiplied
                r = colour[0] * cover + r * (1 - cover)
                g = colour[1] * cover + g * (1 - cover)
                b = colour[2] * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


# ------------------------------------------------------------------ icons

def person(cx, top, scale=1.0):
    """Head and shoulders."""
    head = circle(cx, top + 8 * scale, 8 * scale)
    body = intersect(ellipse(cx, top + 36 * scale, 16 * scale, 17 * scale),
                     rrect(cx - 20 * scale, top + 19 * scale, cx + 20 * scale, top + 36 * scale))
    return union(head, body)


def customers(tile):
    back = person(41, 12, 0.8)
    front = person(26, 17, 1.0)
    return [(back, WHITE, 0.7), (grow(front, 2.5), tile, 1.0), (front, WHITE, 1.0)]


def vendors(tile):
    cargo = rrect(7, 17, 38, 42, 2)
    cab = union(poly((40, 24), (50, 24), (57, 33), (57, 42), (40, 42)))
    window = poly((43, 27), (49, 27), (54, 33), (43, 33))
    wheels = union(circle(17, 44, 6), circle(47, 44, 6))
    hubs = union(circle(17, 44, 2.5), circle(47, 44, 2.5))
    rims = union(circle(17, 44, 8), circle(47, 44, 8))
    return [(union(cargo, cab), WHITE, 1.0), (window, tile, 1.0), (rims, tile, 1.0),
            (wheels, WHITE, 1.0), (hubs, tile, 1.0)]


def employees(tile):
    head = circle(32, 29, 9)
    hat = union(intersect(circle(32, 23, 11), rrect(0, 0, 64, 23)), rrect(18, 21, 46, 25, 2))
    ridge = rrect(30.5, 12, 33.5, 21, 1)
    body = intersect(ellipse(32, 60, 19, 17), rrect(0, 42, 64, 60))
    collar = poly((27, 43), (37, 43), (32, 50))
    return [(union(head, body), WHITE, 1.0), (rrect(20, 20, 44, 27), tile, 1.0), (hat, WHITE, 1.0),
            (ridge, tile, 1.0), (collar, tile, 1.0)]


def fieldreports(tile):
    board = rrect(14, 11, 50, 56, 4)
    paper = rrect(18, 17, 46, 52, 1)
    clip = rrect(24, 7, 40, 16, 3)
    hole = circle(32, 10.5, 1.8)
    layers = [(board, WHITE, 1.0), (paper, tile, 0.35), (clip, WHITE, 1.0), (clip, tile, 0.3), (hole, tile, 1.0)]
    for i, y in enumerate((26, 35, 44)):
        tick = union(line(21, y, 23.5, y + 2.5, 2.4), line(23.5, y + 2.5, 27.5, y - 2.5, 2.4))
        layers.append((tick, tile, 1.0))
        layers.append((line(31, y, 42 - 4 * (i % 2), y, 2.6), tile, 1.0))
    return layers


def reports(tile):
    page = poly((14, 8), (40, 8), (50, 18), (50, 56), (14, 56))
    fold = poly((40, 8), (40, 18), (50, 18))
    bars = union(rrect(20, 38, 25, 50, 1), rrect(28, 30, 33, 50, 1), rrect(36, 24, 41, 50, 1))
    return [(page, WHITE, 1.0), (fold, tile, 0.45), (bars, tile, 1.0), (line(19, 52, 45, 52, 1.6), tile, 1.0)]


def help_icon(tile):
    ring = minus(circle(32, 32, 24), circle(32, 32, 19.5))
    hook = arc(32, 26, 7, 5, 180, 405)
    stem = line(36.9, 31, 32, 36, 5)
    stem2 = line(32, 36, 32, 38, 5)
    dot = circle(32, 45.5, 3.2)
    return [(ring, WHITE, 1.0), (union(hook, stem, stem2, dot), WHITE, 1.0)]


def quicktimecard(tile):
    face = minus(circle(32, 36, 20), circle(32, 36, 15.5))
    crown = union(rrect(27, 8, 37, 12, 1.5), rrect(30, 11, 34, 17))
    button = line(47, 17, 50.5, 20.5, 4)
    hand = union(line(32, 36, 32, 25, 3.4), line(32, 36, 39, 41, 3.4))
    centre = circle(32, 36, 3)
    return [(union(face, crown, button, hand, centre), WHITE, 1.0)]


def weeklytimecard(tile):
    body = rrect(10, 14, 54, 54, 4)
    inner = rrect(14, 25, 50, 50, 1)
    rings = union(rrect(19, 9, 24, 19, 2.5), rrect(40, 9, 45, 19, 2.5))
    layers = [(body, WHITE, 1.0), (inner, tile, 1.0), (grow(rings, 2), tile, 1.0), (rings, WHITE, 1.0)]
    # Seven days in two rows, today marked.
    for row, y in enumerate((30, 40)):
        for col in range(7 if row == 0 else 5):
            x = 16.5 + col * 5
            cell = rrect(x, y, x + 3.5, y + 6, 0.8)
            layers.append((cell, WHITE, 1.0 if (row, col) == (1, 2) else 0.7))
    return layers


def workflow(tile):
    top = rrect(8, 9, 26, 23, 3)
    right = rrect(38, 25, 56, 39, 3)
    bottom = rrect(8, 41, 26, 55, 3)
    links = union(line(26, 16, 47, 16, 3), line(47, 16, 47, 21, 3), line(47, 39, 47, 48, 3),
                  line(47, 48, 30, 48, 3))
    heads = union(poly((42, 20), (52, 20), (47, 26)), poly((31, 43), (31, 53), (25, 48)))
    return [(union(top, right, bottom, links, heads), WHITE, 1.0)]


def logout(tile):
    frame = minus(rrect(10, 9, 36, 55, 3), rrect(15, 14, 31, 50, 1))
    door = poly((15, 14), (29, 18), (29, 54), (15, 50))
    knob = circle(25, 35, 1.8)
    arrow = union(line(33, 32, 50, 32, 4.5), poly((45, 23), (56, 32), (45, 41)))
    gap = rrect(29, 26.5, 36, 37.5)
    return [(frame, WHITE, 1.0), (gap, tile, 1.0), (door, WHITE, 0.8), (knob, tile, 1.0), (arrow, WHITE, 1.0)]


def favicon(tile):
    """The login page's logo: a white K above an amber band."""
    band = intersect(rrect(1, 1, SIZE - 1, SIZE - 1, 12), rrect(0, 53, SIZE, SIZE))
    k = union(rrect(18, 13, 26, 49), line(24, 35, 44, 13, 8), line(28, 29, 46, 49, 8))
    return [(band, hex_colour("#F2A007"), 1.0), (k, WHITE, 1.0)]


ICONS = [
    ("customers.png", "#1E88E5", customers),
    ("vendors.png", "#6D4C41", vendors),
    ("employees.png", "#FB8C00", employees),
    ("fieldreports.png", "#43A047", fieldreports),
    ("reports.png", "#8E24AA", reports),
    ("help.png", "#00ACC1", help_icon),
    ("quicktimecard.png", "#E53935", quicktimecard),
    ("weeklytimecard.png", "#3949AB", weeklytimecard),
    ("workflow.png", "#D81B60", workflow),
    ("logout.png", "#546E7A", logout),
    ("favicon.png", "#1D4F91", favicon),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "wwwroot", "files")
    os.makedirs(out, exist_ok=True)
    for name, colour, draw in ICONS:
        tile = hex_colour(colour)
        write_png(os.path.join(out, name), render(tile, draw(tile)))
        print(os.path.join(out, name))


if __name__ == "__main__":
    main()
