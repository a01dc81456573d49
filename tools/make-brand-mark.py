#!/usr/bin/env python3
"""Builds the brand mark's outline (resources/brand-mark.path) from tools/brand-mark-design.json.

The output is a JUCE path string (Path::restoreFromString): eight straight-edged closed sub-paths
in a 2048 x 426 frame, filled even-odd, so the two counters are holes. The text is re-read and
checked before it is written: format, sub-path order and bounds (the panel lays the tagline out
from the overall bounds), closure, and that no edge touches another, holes lie inside their rings
and letters share no area. Any failure exits non-zero and writes nothing.
"""

import argparse
import json
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DESIGN = os.path.join(HERE, "brand-mark-design.json")
OUTPUT = os.path.join(HERE, os.pardir, "resources", "brand-mark.path")

# What the drawing code relies on: (role, outer it sits in or None, x range, y range), in written order.
EXPECTED = [
    ("outer", None, (1103.27, 1508.06), (9.44, 414.50)),
    ("outer", None, (1533.68, 1938.56), (14.39, 419.48)),
    ("outer", None, (14.41, 408.38), (16.38, 410.52)),
    ("outer", None, (422.25, 848.70), (16.38, 410.52)),
    ("outer", None, (746.75, 1121.99), (16.38, 410.52)),
    ("outer", None, (1960.44, 2030.60), (16.38, 410.52)),
    ("hole", 0, (1181.44, 1432.72), (87.49, 339.43)),
    ("hole", 1, (1610.96, 1863.44), (92.50, 344.42)),
]
OVERALL = ((14.41, 2030.60), (9.44, 419.48))
NUMBER = re.compile(r"(0|[1-9][0-9]*)\.[0-9][0-9]")


class Failed (Exception):
    pass


# ---------------------------------------------------------------- geometry

def arc(cx, cy, r, a0, a1, tolerance):
    """Points on a circular arc from angle a0 to a1 (degrees, y down), both ends included.

    The segment count is even and keeps every chord within tolerance of the arc, so an arc
    through a half or whole turn also lands exactly on its middle angle."""
    step = 2.0 * math.acos(1.0 - tolerance / r)
    n = max(2, math.ceil(math.radians(abs(a1 - a0)) / step))
    n += n % 2
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


def ellipse(box, tolerance, hole):
    left, top, right, bottom = box
    cx, cy = (left + right) / 2, (top + bottom) / 2
    rx, ry = (right - left) / 2, (bottom - top) / 2
    # A multiple of four points puts the four extremes exactly on the box.
    n = 4 * math.ceil(2 * math.pi / (2.0 * math.acos(1.0 - tolerance / max(rx, ry))) / 4)
    pts = []
    for i in range(n):
        q, k = divmod(i, n // 4)
        if k == 0:  # exact extremes, free of rounding in cos and sin
            pts.append([(cx, top), (right, cy), (cx, bottom), (left, cy)][q])
        else:
            a = 2 * math.pi * i / n - math.pi / 2
            pts.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return pts[::-1] if hole else pts


def stadium_s(box, stroke, inset, tolerance):
    """An S of three bars joined by two half-round bowls, the upper one on the left."""
    left, top, right, bottom = box
    t = stroke
    y_top, y_mid, y_bot = top + t / 2, (top + bottom) / 2, bottom - t / 2
    rc = (y_mid - y_top) / 2
    ro, ri = rc + t / 2, rc - t / 2
    if ri <= 0:
        raise Failed("S: stroke %.2f leaves no room for the counters" % t)
    ux, uy = left + ro, (y_top + y_mid) / 2
    lx, ly = right - ro, (y_mid + y_bot) / 2
    top_end, bottom_start = right - inset, left + inset
    if not (ux < top_end and bottom_start < lx and ux <= lx):
        raise Failed("S: terminal inset %.2f is too large for the box" % inset)
    pts = [(top_end, top)]
    pts += arc(ux, uy, ro, 270, 90, tolerance)           # top, round the left, to the middle bar
    pts += arc(lx, ly, ri, 270, 450, tolerance)          # under the middle bar, round the right
    pts += [(bottom_start, y_bot - t / 2), (bottom_start, bottom)]
    pts += arc(lx, ly, ro, 90, -90, tolerance)           # bottom, round the right, up to the middle
    pts += arc(ux, uy, ri, 90, 270, tolerance)           # over the middle bar, round the left
    pts += [(top_end, top + t)]
    return dedupe(pts)


def rounded_v(box, stroke, slope, tolerance):
    """A V of two arms with the given slope (dx per dy); where their outer edges would meet below
    the box, the bottom is rounded by the arc that just touches the baseline."""
    left, top, right, bottom = box
    theta = math.atan(slope)
    w = stroke / math.cos(theta)  # horizontal width of an arm
    xc = (left + right) / 2
    y_point = top + (xc - left) / slope
    if y_point <= bottom:
        raise Failed("V: arms of slope %.4f meet inside the box, nothing to round" % slope)
    d = (y_point - bottom) / (1 - math.sin(theta))
    r = d * math.sin(theta)
    cy = y_point - d
    pts = [(left, top), (left + w, top)]
    if r - stroke > 1.0:
        pts += arc(xc, cy, r - stroke, 180 - math.degrees(theta), math.degrees(theta), tolerance)
    else:
        pts.append((xc, top + (xc - left - w) / slope))
    pts += [(right - w, top), (right, top)]
    pts += arc(xc, cy, r, math.degrees(theta), 180 - math.degrees(theta), tolerance)
    return dedupe(pts)


def glyph_points(g, design, slope):
    kind, box, tol = g["kind"], g["box"], design["arc_tolerance"]
    if kind == "ellipse":
        return ellipse(box, tol, g.get("hole", False))
    if kind == "s":
        return stadium_s(box, g["stroke"], g["terminal_inset"], tol)
    if kind == "v":
        return rounded_v(box, g["stroke"], slope, tol)
    if kind == "lambda":
        left, top, right, bottom = box
        pts = rounded_v(box, g["stroke"], slope, tol)
        return [(x, top + bottom - y) for x, y in reversed(pts)]
    if kind == "rect":
        left, top, right, bottom = box
        return [(left, top), (right, top), (right, bottom), (left, bottom)]
    raise Failed("%s: unknown kind '%s'" % (g["name"], kind))


def interlock_slope(design):
    """The slope shared by all four diagonals: the V's right arm and the A's left arm run parallel
    at the design's horizontal gap."""
    v = next(g for g in design["glyphs"] if g["kind"] == "v")
    a = next(g for g in design["glyphs"] if g["kind"] == "lambda")
    if v["box"][1] != a["box"][1] or v["box"][3] != a["box"][3]:
        raise Failed("V and A must share top and baseline")
    return (v["box"][2] - a["box"][0] + design["interlock_gap"]) / (v["box"][3] - v["box"][1])


def dedupe(pts):
    out = []
    for p in pts:
        if not out or to_units(p) != to_units(out[-1]):
            out.append(p)
    if to_units(out[0]) == to_units(out[-1]):
        out.pop()
    return out


def to_units(p):
    """A point in hundredths, the precision the description is written in."""
    return (round(p[0] * 100), round(p[1] * 100))


# ---------------------------------------------------------------- writing and reading

def number(v):
    return "%d.%02d" % divmod(v, 100)


def describe(subpaths):
    tokens = []
    for pts in subpaths:
        pts = pts + [pts[0]]
        tokens += ["m", number(pts[0][0]), number(pts[0][1]), "l"]
        for x, y in pts[1:]:
            tokens += [number(x), number(y)]
        tokens.append("z")
    return " ".join(tokens)


def parse(text):
    """Reads the description back into sub-paths of hundredth points, without the repeated start."""
    if text != text.strip() or "\n" in text or "\r" in text or "  " in text:
        raise Failed("format: stray whitespace or a line break")
    tokens = text.split(" ")
    subpaths, i = [], 0
    while i < len(tokens):
        if tokens[i] != "m":
            raise Failed("format: sub-path %d does not begin with 'm'" % (len(subpaths) + 1))
        try:
            end = tokens.index("z", i)
        except ValueError:
            raise Failed("format: sub-path %d is not closed with 'z'" % (len(subpaths) + 1))
        body = tokens[i + 1: end]
        if len(body) < 3 or body[2] != "l":
            raise Failed("format: sub-path %d needs 'm x y l ...'" % (len(subpaths) + 1))
        nums = body[:2] + body[3:]
        for s in nums:
            if not NUMBER.fullmatch(s):
                raise Failed("format: '%s' is not an unsigned decimal with two places" % s)
        if len(nums) % 2:
            raise Failed("format: sub-path %d has an odd count of numbers" % (len(subpaths) + 1))
        v = [int(s.replace(".", "")) for s in nums]
        pts = list(zip(v[0::2], v[1::2]))
        if pts[0] != pts[-1]:
            raise Failed("closure: sub-path %d does not end on its start point" % (len(subpaths) + 1))
        subpaths.append(pts[:-1])
        i = end + 1
    return subpaths, tokens


# ---------------------------------------------------------------- checks

def orient(a, b, c):
    v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    return (v > 0) - (v < 0)


def on_segment(a, b, p):
    return min(a[0], b[0]) <= p[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= p[1] <= max(a[1], b[1])


def touch(a, b, c, d):
    """True when closed segments ab and cd share any point (exact, integer coordinates)."""
    o1, o2, o3, o4 = orient(a, b, c), orient(a, b, d), orient(c, d, a), orient(c, d, b)
    if o1 != o2 and o3 != o4:
        return True
    return ((o1 == 0 and on_segment(a, b, c)) or (o2 == 0 and on_segment(a, b, d))
            or (o3 == 0 and on_segment(c, d, a)) or (o4 == 0 and on_segment(c, d, b)))


def inside(p, poly):
    """Even-odd ray test to the right; the no-touch check has already ruled out points on an edge."""
    x, y = p
    result = False
    for (x1, y1), (x2, y2) in zip(poly, poly[1:] + poly[:1]):
        if (y1 > y) != (y2 > y):
            sign = 1 if y2 > y1 else -1  # keeps the cross-multiplied comparison the right way round
            if sign * (x - x1) * (y2 - y1) < sign * (x2 - x1) * (y - y1):
                result = not result
    return result


def check_no_touching(subpaths):
    segs = []
    for k, poly in enumerate(subpaths):
        n = len(poly)
        if n < 3:
            raise Failed("sub-path %d has fewer than three points" % (k + 1))
        for i in range(n):
            a, b = poly[i], poly[(i + 1) % n]
            if a == b:
                raise Failed("sub-path %d repeats point %s" % (k + 1, show(a)))
            segs.append((k, i, n, a, b, min(a[0], b[0]), max(a[0], b[0]), min(a[1], b[1]), max(a[1], b[1])))
    segs.sort(key=lambda s: s[5])
    for i, (k1, i1, n1, a, b, x0, x1, y0, y1) in enumerate(segs):
        for k2, i2, n2, c, d, u0, u1, v0, v1 in segs[i + 1:]:
            if u0 > x1:
                break
            if v0 > y1 or v1 < y0:
                continue
            if k1 == k2 and ((i1 + 1) % n1 == i2 or (i2 + 1) % n1 == i1):
                # Neighbours share a point; they fail only if one folds back over the other.
                shared = b if (i1 + 1) % n1 == i2 else a
                p = a if shared == b else b
                q = d if shared == c else c
                same_way = (p[0] - shared[0]) * (q[0] - shared[0]) + (p[1] - shared[1]) * (q[1] - shared[1]) > 0
                if orient(shared, p, q) == 0 and same_way:
                    raise Failed("sub-path %d folds back at %s" % (k1 + 1, show(shared)))
                continue
            if touch(a, b, c, d):
                raise Failed("sub-path %d edge %s-%s meets sub-path %d edge %s-%s"
                             % (k1 + 1, show(a), show(b), k2 + 1, show(c), show(d)))
    return len(segs)


def show(p):
    return "(%s, %s)" % (number(p[0]), number(p[1]))


def span(pts, axis):
    return (min(p[axis] for p in pts), max(p[axis] for p in pts))


def check(text):
    subpaths, tokens = parse(text)
    if len(subpaths) != len(EXPECTED):
        raise Failed("count: %d sub-paths, expected %d" % (len(subpaths), len(EXPECTED)))
    for k, (pts, (role, _, xr, yr)) in enumerate(zip(subpaths, EXPECTED)):
        want = tuple(round(v * 100) for v in xr + yr)
        got = span(pts, 0) + span(pts, 1)
        if got != want:
            raise Failed("bounds: sub-path %d spans x %s..%s y %s..%s, expected x %s..%s y %s..%s"
                         % ((k + 1,) + tuple(number(v) for v in got + want)))
    every = [p for pts in subpaths for p in pts]
    if span(every, 0) + span(every, 1) != tuple(round(v * 100) for v in OVERALL[0] + OVERALL[1]):
        raise Failed("bounds: overall bounds differ from %s" % (OVERALL,))
    if not all(0 <= x <= 204800 and 0 <= y <= 42600 for x, y in every):
        raise Failed("bounds: a point lies outside the 2048 x 426 frame")
    segments = check_no_touching(subpaths)
    outers = [k for k, e in enumerate(EXPECTED) if e[0] == "outer"]
    for k, (role, owner, _, _) in enumerate(EXPECTED):
        if role == "hole":
            for p in subpaths[k]:
                if not inside(p, subpaths[owner]):
                    raise Failed("hole %d: point %s lies outside sub-path %d" % (k + 1, show(p), owner + 1))
    for a in outers:
        for b in outers:
            if a != b and any(inside(p, subpaths[b]) for p in subpaths[a]):
                raise Failed("outers: sub-path %d reaches into sub-path %d" % (a + 1, b + 1))
    return subpaths, tokens, segments


# ---------------------------------------------------------------- main

def build(design):
    slope = interlock_slope(design)
    return describe([[to_units(p) for p in glyph_points(g, design, slope)] for g in design["glyphs"]])


def write_svg(path, subpaths, frame):
    d = " ".join("M" + " L".join("%s %s" % (number(x), number(y)) for x, y in pts) + " Z" for pts in subpaths)
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d" width="%d" height="%d">'
                '<rect width="100%%" height="100%%" fill="#252a2d"/>'
                '<path fill="#00bedc" fill-rule="evenodd" d="%s"/></svg>\n'
                % (frame[0], frame[1], frame[0], frame[1], d))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--design", default=DESIGN)
    parser.add_argument("--output", default=OUTPUT)
    parser.add_argument("--check", action="store_true", help="compare with the existing output instead of writing it")
    parser.add_argument("--svg", help="also write a preview SVG here")
    args = parser.parse_args()
    try:
        with open(args.design) as f:
            design = json.load(f)
        text = build(design)
        subpaths, tokens, segments = check(text)
    except (Failed, OSError, ValueError, KeyError) as e:
        print("make-brand-mark: %s" % e, file=sys.stderr)
        return 1
    counts = [len(p) + 1 for p in subpaths]
    print("points per sub-path (start repeated): %s, %d in all" % (" ".join(map(str, counts)), sum(counts)))
    print("%d characters, %d tokens; %d edges, none touching; holes inside their rings; letters disjoint"
          % (len(text), len(tokens), segments))
    if args.svg:
        write_svg(args.svg, subpaths, design["frame"])
    if args.check:
        try:
            with open(args.output) as f:
                same = f.read() == text
        except OSError:
            same = False
        if not same:
            print("make-brand-mark: %s is not what the design gives; run tools/make-brand-mark.py" % args.output,
                  file=sys.stderr)
            return 1
        return 0
    with open(args.output, "w", newline="") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
