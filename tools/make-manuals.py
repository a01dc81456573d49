#!/usr/bin/python3
"""Writes the three user manuals (PDF) into resources/payload/Documents/Instructions/.

The PDF is written by ReportLab, which embeds DejaVu Sans Book and Bold as TrueType subsets with
a Unicode map, so every Polish and French letter renders and extracts as itself. The output is
fully determined by this script, ReportLab and the two font files (ReportLab's invariant mode:
no dates, a fixed /ID). The build uses the committed PDFs; run this again only after changing the
text, and look at the pages (pdftoppm -png) before committing them.

Needs Debian's python3-reportlab and fonts-dejavu-core (hence /usr/bin/python3, the interpreter
that Debian's packages are installed for):

    /usr/bin/python3 tools/make-manuals.py [--fonts DIR] [--out DIR]
"""

import argparse
import math
import os
import re

from reportlab import rl_config
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

PAGE_W, PAGE_H = 595.28, 841.89
MARGIN_X, MARGIN_TOP, MARGIN_BOTTOM = 62.0, 64.0, 70.0
CONTENT_W = PAGE_W - 2 * MARGIN_X

INK = (0.098, 0.110, 0.118)        # 0x191c1e, the installer's dark background
PAPER = (0.949, 0.953, 0.961)      # 0xf2f3f5
CYAN = (0.0, 0.843, 0.929)         # 0x00d7ed, the accent
GREY = (0.40, 0.42, 0.44)
RULE = (0.80, 0.82, 0.84)
SHADE = (0.93, 0.94, 0.95)
KNOB_TRACK = (0.22, 0.24, 0.26)
KNOB_FACE = (0.17, 0.19, 0.20)
METER_OFF = (0.26, 0.28, 0.30)

NBSP = "\u00a0"
KEEP = "\x01"    # a space that must not break a line; drawn as an ordinary space

# Phrases whose spaces must not break, so paths and button labels stay on one line.
UNBROKEN = [
    "~/Library/Application Support/SENVAR/TORVEL QUENIX Lite",
    "Torvel Quenix Lite.vst3", "Torvel Quenix Lite.component",
    "Application Support",
]

FONT_FILES = {"regular": ("DejaVuSans", "DejaVuSans.ttf"), "bold": ("DejaVuSans-Bold", "DejaVuSans-Bold.ttf")}


def drawn(s):
    """The text as drawn: both kinds of unbreakable space are ordinary spaces on the page."""
    return s.replace(KEEP, " ").replace(NBSP, " ")


# ---------------------------------------------------------------------------------------------
# Layout: blocks of text become drawing operations on pages. Text positions are top-down (y is the
# baseline's distance from the top of the page); drawings work in PDF coordinates (bottom-up).

class Page:
    def __init__(self):
        self.ops = []   # ("text", style, size, x, y, text, colour) or ("draw", callable taking the canvas)


class Layout:
    def __init__(self):
        self.pages = []
        self.newPage()

    def width(self, style, size, text):
        return pdfmetrics.stringWidth(drawn(text), FONT_FILES[style][0], size)

    def newPage(self):
        self.page = Page()
        self.pages.append(self.page)
        self.y = MARGIN_TOP

    def room(self):
        return PAGE_H - MARGIN_BOTTOM - self.y

    def ensure(self, height):
        if height > self.room():
            self.newPage()

    def text(self, style, size, x, y, s, colour=INK, page=None):
        (page or self.page).ops.append(("text", style, size, x, y, s, colour))

    def draw(self, fn, page=None):
        (page or self.page).ops.append(("draw", fn))

    # Lines of runs: a run is (style, text); words never split, KEEP and NBSP never break.
    def breakLines(self, runs, size, width):
        words, pendingSpace = [], False
        for style, s in runs:
            for phrase in UNBROKEN:
                s = s.replace(phrase, phrase.replace(" ", KEEP))
            for i, w in enumerate(s.split(" ")):
                pendingSpace = pendingSpace or i > 0
                if w:
                    words.append((style, w, pendingSpace and bool(words)))
                    pendingSpace = False
        lines, line, lineW = [], [], 0.0
        for style, w, spaceBefore in words:
            ww = self.width(style, size, w)
            sw = self.width(style, size, " ") if spaceBefore and line else 0.0
            if line and lineW + sw + ww > width:
                lines.append(line)
                line, lineW, sw = [], 0.0, 0.0
            line.append((style, w, sw > 0))
            lineW += sw + ww
        if line:
            lines.append(line)
        return lines

    def drawLine(self, line, size, x, y, colour):
        for style, w, space in line:
            if space:
                x += self.width(style, size, " ")
            if w:
                self.text(style, size, x, y, w, colour)
                x += self.width(style, size, w)

    def paragraph(self, runs, size=10.5, leading=15.0, indent=0.0, colour=INK, after=7.0, keep=1):
        lines = self.breakLines(runs, size, CONTENT_W - indent)
        self.ensure(leading * min(len(lines), max(keep, 2)))
        for line in lines:
            self.ensure(leading)
            self.drawLine(line, size, MARGIN_X + indent, self.y + size * 0.95, colour)
            self.y += leading
        self.y += after

    def heading(self, number, title):
        self.ensure(26 + 15 * 4)
        self.y += 10
        self.draw(filledRect(CYAN, MARGIN_X, PAGE_H - self.y - 13, 3.2, 13))
        self.text("bold", 14.5, MARGIN_X + 11, self.y + 12, number + "  " + title)
        self.y += 26

    def items(self, entries, numbered):
        allLines = [self.breakLines(runs, 10.5, CONTENT_W - 18) for runs in entries]
        for i, lines in enumerate(allLines):
            mark = "%d." % (i + 1) if numbered else "•"
            # The last item never stands alone at the top of a page.
            if i == len(entries) - 2:
                self.ensure(18 * (len(lines) + len(allLines[-1])))
            self.ensure(15 * min(len(lines), 2))
            self.text("regular" if not numbered else "bold", 10.5, MARGIN_X + 2, self.y + 10, mark,
                      CYAN if not numbered else INK)
            for line in lines:
                self.ensure(15)
                self.drawLine(line, 10.5, MARGIN_X + 18, self.y + 10, INK)
                self.y += 15
            self.y += 3
        self.y += 5

    def code(self, s):
        h = 24
        self.ensure(h + 8)
        self.draw(filledRect(SHADE, MARGIN_X, PAGE_H - self.y - h, CONTENT_W, h))
        self.draw(filledRect(CYAN, MARGIN_X, PAGE_H - self.y - h, 2.5, h))
        self.text("regular", 10, MARGIN_X + 12, self.y + 15.5, s)
        self.y += h + 10

    def control(self, name, detail, runs):
        lines = self.breakLines(runs, 10.5, CONTENT_W - 18)
        self.ensure(20 + 15 * min(len(lines), 3))
        self.text("bold", 11.5, MARGIN_X, self.y + 11, name)
        self.text("regular", 9.5, MARGIN_X + self.width("bold", 11.5, name) + 10, self.y + 11, detail, GREY)
        self.y += 17
        for line in lines:
            self.ensure(15)
            self.drawLine(line, 10.5, MARGIN_X + 18, self.y + 10, INK)
            self.y += 15
        self.y += 8

    def caption(self, s):
        self.paragraph([("regular", s)], size=9, leading=12.5, colour=GREY, after=10)


# ---------------------------------------------------------------------------------------------
# Drawings

def filledRect(colour, x, y, w, h):
    def fn(c):
        c.setFillColorRGB(*colour)
        c.rect(x, y, w, h, stroke=0, fill=1)
    return fn


def arcPoints(cx, cy, r, a0, a1):
    """A circular arc from angle a0 to a1 (degrees, counter-clockwise): its start and its Bézier segments."""
    steps = max(1, int(math.ceil(abs(a1 - a0) / 90.0)))
    da = math.radians((a1 - a0) / steps)
    k = 4.0 / 3.0 * math.tan(da / 4.0)
    a = math.radians(a0)
    start = (cx + r * math.cos(a), cy + r * math.sin(a))
    segments = []
    for _ in range(steps):
        b = a + da
        segments.append((cx + r * (math.cos(a) - k * math.sin(a)), cy + r * (math.sin(a) + k * math.cos(a)),
                         cx + r * (math.cos(b) + k * math.sin(b)), cy + r * (math.sin(b) - k * math.cos(b)),
                         cx + r * math.cos(b), cy + r * math.sin(b)))
        a = b
    return start, segments


def arcPath(c, cx, cy, r, a0, a1):
    path = c.beginPath()
    start, segments = arcPoints(cx, cy, r, a0, a1)
    path.moveTo(*start)
    for s in segments:
        path.curveTo(*s)
    return path


def drawPanel(layout, knobs):
    """The plug-in window: five knobs with their values and the gain-reduction meter."""
    h = 150
    layout.ensure(h + 40)
    top = layout.y
    x0, y0 = MARGIN_X, PAGE_H - top - h

    def frame(c):
        c.setFillColorRGB(*INK)
        c.roundRect(x0, y0, CONTENT_W, h, 8, stroke=0, fill=1)
        c.setFillColorRGB(*CYAN)
        c.rect(x0 + 16, y0 + h - 34, CONTENT_W - 32, 1.6, stroke=0, fill=1)

    layout.draw(frame)
    layout.text("bold", 11, x0 + 16, top + 22, "TORVEL QUENIX LITE", PAPER)
    layout.text("bold", 8.5, x0 + CONTENT_W - 16 - layout.width("bold", 8.5, "SENVAR"), top + 22, "SENVAR", CYAN)

    meterW = 46
    slot = (CONTENT_W - 32 - meterW) / len(knobs)
    cy = y0 + 62
    for i, (label, value, position) in enumerate(knobs):
        cx = x0 + 16 + slot * (i + 0.5)
        r = 21
        start, end = 225.0, -45.0
        at = start + (end - start) * position

        def knob(c, cx=cx, r=r, start=start, end=end, at=at):
            c.saveState()
            c.setLineWidth(3.2)
            c.setLineCap(1)
            c.setStrokeColorRGB(*KNOB_TRACK)
            c.drawPath(arcPath(c, cx, cy, r + 5, start, end), stroke=1, fill=0)
            c.setStrokeColorRGB(*CYAN)
            c.drawPath(arcPath(c, cx, cy, r + 5, start, at), stroke=1, fill=0)
            c.setFillColorRGB(*KNOB_FACE)
            c.circle(cx, cy, r, stroke=0, fill=1)
            c.setStrokeColorRGB(*PAPER)
            c.setLineWidth(1.8)
            angle = math.radians(at)
            c.line(cx + 6 * math.cos(angle), cy + 6 * math.sin(angle),
                   cx + (r - 3) * math.cos(angle), cy + (r - 3) * math.sin(angle))
            c.restoreState()

        layout.draw(knob)
        layout.text("bold", 8.5, cx - layout.width("bold", 8.5, label) / 2, PAGE_H - (cy - r - 22), label, PAPER)
        layout.text("regular", 8, cx - layout.width("regular", 8, value) / 2, PAGE_H - (cy - r - 34), value, CYAN)

    mx = x0 + CONTENT_W - 16 - meterW + 14
    mTop, mBottom = y0 + h - 48, y0 + 22

    def meter(c):
        c.setFillColorRGB(*KNOB_FACE)
        c.rect(mx, mBottom, 14, mTop - mBottom, stroke=0, fill=1)
        segH = (mTop - mBottom - 12) / 5
        for k in range(5):
            c.setFillColorRGB(*(CYAN if k < 3 else METER_OFF))
            c.rect(mx + 2, mTop - 2 - (k + 1) * segH - k * 2.5 + 2.5, 10, segH, stroke=0, fill=1)

    layout.draw(meter)
    layout.text("bold", 8, mx + 7 - layout.width("bold", 8, "GR") / 2, PAGE_H - mBottom + 12, "GR", PAPER)
    layout.y = top + h + 10


def drawFlow(layout, boxes, dryLabel):
    """Input, the three processing stages, Mix and Output, with the dry path underneath."""
    h = 92
    layout.ensure(h + 30)
    top = layout.y
    n = len(boxes)
    gap = 14
    bw = (CONTENT_W - gap * (n - 1)) / n
    bh = 40
    by = PAGE_H - top - 14 - bh
    # Dry path: from below Input to below Mix.
    x1 = MARGIN_X + bw / 2
    mixIndex = next(i for i, b in enumerate(boxes) if b[2] == "mix")
    x2 = MARGIN_X + mixIndex * (bw + gap) + bw / 2
    yd = by - 22

    def diagram(c):
        c.saveState()
        c.setLineWidth(1)
        for i, (name, sub, kind) in enumerate(boxes):
            bx = MARGIN_X + i * (bw + gap)
            if kind == "stage":
                c.setFillColorRGB(*INK)
                c.roundRect(bx, by, bw, bh, 5, stroke=0, fill=1)
            else:
                c.setStrokeColorRGB(*INK)
                c.setFillColorRGB(*PAPER)
                c.roundRect(bx, by, bw, bh, 5, stroke=1, fill=1)
            if i + 1 < n:
                ax, ay = bx + bw, by + bh / 2
                c.setStrokeColorRGB(*GREY)
                c.setFillColorRGB(*GREY)
                c.line(ax + 1, ay, ax + gap - 4, ay)
                head = c.beginPath()
                head.moveTo(ax + gap - 1, ay)
                head.lineTo(ax + gap - 5, ay + 3)
                head.lineTo(ax + gap - 5, ay - 3)
                head.close()
                c.drawPath(head, stroke=0, fill=1)
        c.setStrokeColorRGB(*CYAN)
        c.setFillColorRGB(*CYAN)
        c.setLineWidth(1.4)
        c.setDash([3, 2], 0)
        dry = c.beginPath()
        dry.moveTo(x1, by)
        dry.lineTo(x1, yd)
        dry.lineTo(x2, yd)
        dry.lineTo(x2, by - 5)
        c.drawPath(dry, stroke=1, fill=0)
        c.setDash([], 0)
        head = c.beginPath()
        head.moveTo(x2, by - 1)
        head.lineTo(x2 - 3, by - 6)
        head.lineTo(x2 + 3, by - 6)
        head.close()
        c.drawPath(head, stroke=0, fill=1)
        c.restoreState()

    layout.draw(diagram)
    for i, (name, sub, kind) in enumerate(boxes):
        bx = MARGIN_X + i * (bw + gap)
        colour = PAPER if kind == "stage" else INK
        ty = PAGE_H - (by + bh) + (16 if sub else 24)
        layout.text("bold", 9.5, bx + (bw - layout.width("bold", 9.5, name)) / 2, ty, name, colour)
        if sub:
            layout.text("regular", 8, bx + (bw - layout.width("regular", 8, sub)) / 2, ty + 12, sub,
                        CYAN if kind == "stage" else GREY)
    layout.text("regular", 8, (x1 + x2) / 2 - layout.width("regular", 8, dryLabel) / 2, PAGE_H - yd - 4, dryLabel, GREY)
    layout.y = top + h + 4


def drawCover(layout, subtitle, tagline):
    h = 150
    page = layout.page
    layout.draw(filledRect(INK, 0, PAGE_H - h, PAGE_W, h), page)
    layout.draw(filledRect(CYAN, 0, PAGE_H - h, PAGE_W, 3), page)
    layout.text("bold", 9.5, MARGIN_X, 46, "SENVAR", CYAN, page)
    layout.text("bold", 28, MARGIN_X, 88, "TORVEL QUENIX LITE", PAPER, page)
    layout.text("regular", 15, MARGIN_X, 114, subtitle, PAPER, page)
    layout.text("regular", 9.5, MARGIN_X, 134, tagline, (0.70, 0.73, 0.75), page)
    layout.y = h + 26


def drawFooters(layout, footer):
    n = len(layout.pages)
    for i, page in enumerate(layout.pages):
        y = PAGE_H - 40
        layout.draw(filledRect(RULE, MARGIN_X, PAGE_H - y + 12, CONTENT_W, 0.6), page)
        layout.text("regular", 8.5, MARGIN_X, y, footer, GREY, page)
        folio = "%d / %d" % (i + 1, n)
        layout.text("regular", 8.5, PAGE_W - MARGIN_X - layout.width("regular", 8.5, folio), y, folio, GREY, page)


# ---------------------------------------------------------------------------------------------
# The three texts

def runs(s):
    """Plain text with **bold** spans, as layout runs."""
    out = []
    for i, part in enumerate(s.split("**")):
        if part:
            out.append(("bold" if i % 2 else "regular", part))
    return out


def french(s):
    """French spacing: a no-break space inside guillemets and before : ; ! ? and %."""
    for a, b in (("« ", "«" + NBSP), (" »", NBSP + "»"), (" :", NBSP + ":"), (" ;", NBSP + ";"),
                 (" !", NBSP + "!"), (" ?", NBSP + "?"), (" %", NBSP + "%")):
        s = s.replace(a, b)
    return s


MANUALS = {
    "EN": {
        "lang": "en-GB",
        "title": "TORVEL QUENIX LITE — User Manual",
        "subtitle": "User Manual",
        "tagline": "Bus processor  ·  Audio Unit and VST3 for macOS",
        "footer": "TORVEL QUENIX LITE — User Manual",
        "knobs": [("DRIVE", "6.0 dB", 0.25), ("GLUE", "30%", 0.30), ("TONE", "+1.5 dB", 0.62),
                  ("MIX", "100%", 1.0), ("OUTPUT", "0.0 dB", 0.5)],
        "flow": [("Input", "", "io"), ("Drive", "saturation", "stage"), ("Glue", "compressor", "stage"),
                 ("Tone", "tilt EQ", "stage"), ("Mix", "dry / wet", "mix"), ("Output", "", "io")],
        "dry": "dry signal",
        "blocks": [
            ("h", "1", "Overview"),
            ("p", "TORVEL QUENIX LITE is a bus processor for groups and for the mix bus. It joins a saturation "
                  "stage, a bus compressor, a tilt tone control and a parallel mix in one compact window with five "
                  "controls, so that drums, instruments, vocals or a whole mix gain density, colour and cohesion "
                  "in a few moves."),
            ("p", "The compressor’s attack and release follow the material automatically, and the saturation "
                  "stage compensates its own level: there are no timing controls to learn, and turning a control "
                  "changes the sound rather than just the loudness. The plug-in processes mono and stereo signals "
                  "at sample rates from 44.1 kHz to 192 kHz and adds no latency."),
            ("panel",),
            ("cap", "The TORVEL QUENIX LITE window: five controls and the gain-reduction meter (GR)."),
            ("h", "2", "Signal flow"),
            ("p", "The signal passes the stages in a fixed order. **Drive** feeds the saturation stage, **Glue** "
                  "compresses the saturated signal and **Tone** shapes its tonal balance. **Mix** then blends the "
                  "result with the unprocessed input, and **Output** sets the final level."),
            ("flow",),
            ("cap", "Signal flow. The dry path takes the unprocessed input straight to Mix."),
            ("h", "3", "Controls"),
            ("c", "Drive", "0 to +24 dB  ·  default 0 dB",
             "Sets the level sent into the saturation stage. Low settings add a faint warmth; higher settings add "
             "harmonics and round off peaks. The stage compensates its level, so Drive changes the character "
             "more than the loudness."),
            ("c", "Glue", "0 to 100%  ·  default 30%",
             "Sets the amount of bus compression. Glue moves threshold and ratio together: low settings compress "
             "gently at about 1.5:1 and catch only the peaks; high settings approach 4:1 and hold the mix firmly "
             "together. Make-up gain is applied automatically. At 0% the compressor is off."),
            ("c", "Tone", "−6 to +6 dB  ·  default 0 dB",
             "A tilt equaliser with its pivot at 1 kHz. Turned to the right it makes the sound brighter (more "
             "highs, fewer lows); turned to the left it makes it darker. At 0 dB the sound is unchanged."),
            ("c", "Mix", "0 to 100%  ·  default 100%",
             "Blends the processed signal with the unprocessed input. At 100% you hear only the processed "
             "signal; lower values give parallel processing, in which the dry signal keeps the transients while "
             "the processed signal adds density."),
            ("c", "Output", "−12 to +12 dB  ·  default 0 dB",
             "Sets the final output level. Use it to match the processed level to the level with the plug-in "
             "bypassed, so that you compare the sound and not the loudness."),
            ("c", "GR meter", "0 to 12 dB",
             "Shows how many decibels the Glue stage takes off the signal at each moment."),
            ("p", "Every control can be automated in the host, and its setting is saved with your project. "
                  "Double-click a control to return it to its default value."),
            ("h", "4", "Getting started"),
            ("ol", [
                "Insert TORVEL QUENIX LITE on a group or on the mix bus, usually as the last plug-in before the fader.",
                "Start from the default settings: Drive 0 dB, Glue 30%, Tone 0 dB, Mix 100%, Output 0 dB.",
                "Play the loudest part of the song and turn Glue until the meter shows 1 to 3 dB of gain reduction.",
                "Raise Drive for more density and colour, then correct the balance with Tone.",
                "On drums, try Mix between 50% and 70% for parallel compression.",
                "Match the level with Output and compare with the host’s bypass.",
            ]),
            ("h", "5", "Installation"),
            ("p", "The installer installs the plug-in for the current user only and never asks for an "
                  "administrator password. It places:"),
            ("ul", [
                "the VST3 plug-in “Torvel Quenix Lite.vst3” into the VST3 folder that you choose (by default "
                "~/Library/Audio/Plug-Ins/VST3);",
                "the Audio Unit “Torvel Quenix Lite.component” into ~/Library/Audio/Plug-Ins/Components;",
                "these documents into ~/Library/Application Support/SENVAR/TORVEL QUENIX Lite.",
            ]),
            ("p", "In the wizard, accept the licence agreement, keep or change the VST3 folder and click "
                  "“Install”. Every file is checked before and after it is put in place; if anything fails, the "
                  "previous state is restored. Then open your DAW and let it scan for AU or VST3 plug-ins."),
            ("p", "For a silent installation, run the installer with:"),
            ("code", "<installer> /S /ACCEPTLICENSE /VST3DIR=\"<folder>\""),
            ("p", "The exit status is 0 when the plug-in was installed, 2 when the licence was not accepted and 3 "
                  "when the installation failed. Installation.txt, next to this manual, describes every option and "
                  "how to uninstall the plug-in."),
            ("h", "6", "Licence and notices"),
            ("p", "TORVEL QUENIX LITE is licensed under the terms in Licence.txt. The components by other authors "
                  "that the plug-in uses are listed in THIRD_PARTY_NOTICES.txt."),
            ("p", "© SENVAR. All rights reserved."),
        ],
    },
    "PL": {
        "lang": "pl-PL",
        "title": "TORVEL QUENIX LITE — Instrukcja obsługi",
        "subtitle": "Instrukcja obsługi",
        "tagline": "Procesor sumy  ·  Audio Unit i VST3 dla macOS",
        "footer": "TORVEL QUENIX LITE — Instrukcja obsługi",
        "knobs": [("DRIVE", "6,0 dB", 0.25), ("GLUE", "30%", 0.30), ("TONE", "+1,5 dB", 0.62),
                  ("MIX", "100%", 1.0), ("OUTPUT", "0,0 dB", 0.5)],
        "flow": [("Wejście", "", "io"), ("Drive", "nasycenie", "stage"), ("Glue", "kompresor", "stage"),
                 ("Tone", "korektor tilt", "stage"), ("Mix", "suchy / mokry", "mix"), ("Wyjście", "", "io")],
        "dry": "sygnał suchy",
        "blocks": [
            ("h", "1", "Wprowadzenie"),
            ("p", "TORVEL QUENIX LITE to procesor do obróbki grup i sumy miksu. Łączy stopień nasycenia, "
                  "kompresor sumy, korektor nachylenia (tilt) i miks równoległy w jednym zwartym oknie z pięcioma "
                  "regulatorami, dzięki czemu kilkoma ruchami nadasz perkusji, instrumentom, wokalom lub całemu "
                  "miksowi gęstość, barwę i spójność."),
            ("p", "Czasy ataku i powrotu kompresora same dopasowują się do materiału, a stopień nasycenia "
                  "kompensuje własny poziom: nie trzeba ustawiać żadnych parametrów czasowych, a obrót regulatora "
                  "zmienia brzmienie, a nie tylko głośność. Wtyczka przetwarza sygnały mono i stereo przy "
                  "częstotliwościach próbkowania od 44,1 kHz do 192 kHz i nie wprowadza opóźnienia."),
            ("panel",),
            ("cap", "Okno TORVEL QUENIX LITE: pięć regulatorów i wskaźnik redukcji wzmocnienia (GR)."),
            ("h", "2", "Przepływ sygnału"),
            ("p", "Sygnał przechodzi przez stopnie w stałej kolejności. **Drive** steruje stopniem nasycenia, "
                  "**Glue** kompresuje nasycony sygnał, a **Tone** kształtuje jego balans tonalny. Następnie **Mix** "
                  "łączy wynik z nieprzetworzonym sygnałem wejściowym, a **Output** ustala poziom końcowy."),
            ("flow",),
            ("cap", "Przepływ sygnału. Ścieżka sygnału suchego prowadzi nieprzetworzony sygnał wejściowy prosto "
                    "do Mix."),
            ("h", "3", "Regulatory"),
            ("c", "Drive", "od 0 do +24 dB  ·  domyślnie 0 dB",
             "Ustala poziom sygnału kierowanego do stopnia nasycenia. Niskie ustawienia dodają lekkiego ciepła, "
             "wyższe dodają harmonicznych i zaokrąglają szczyty. Stopień kompensuje swój poziom, więc Drive "
             "zmienia bardziej charakter niż głośność."),
            ("c", "Glue", "od 0 do 100%  ·  domyślnie 30%",
             "Ustala siłę kompresji sumy. Glue zmienia jednocześnie próg i stosunek kompresji: niskie ustawienia "
             "kompresują łagodnie, w stosunku około 1,5:1, i wychwytują tylko szczyty; wysokie zbliżają się do "
             "4:1 i mocno spajają miks. Wzmocnienie wyrównawcze (make-up) jest dodawane automatycznie. Przy 0% "
             "kompresor jest wyłączony."),
            ("c", "Tone", "od −6 do +6 dB  ·  domyślnie 0 dB",
             "Korektor nachylenia (tilt) z punktem obrotu przy 1 kHz. Obrót w prawo rozjaśnia brzmienie (więcej "
             "góry, mniej dołu), obrót w lewo je przyciemnia. Przy 0 dB brzmienie pozostaje bez zmian."),
            ("c", "Mix", "od 0 do 100%  ·  domyślnie 100%",
             "Miesza sygnał przetworzony z nieprzetworzonym sygnałem wejściowym. Przy 100% słychać wyłącznie "
             "sygnał przetworzony; niższe wartości dają obróbkę równoległą, w której sygnał suchy zachowuje "
             "transjenty, a przetworzony dodaje gęstości."),
            ("c", "Output", "od −12 do +12 dB  ·  domyślnie 0 dB",
             "Ustala końcowy poziom wyjściowy. Użyj go, aby wyrównać poziom sygnału przetworzonego z poziomem "
             "przy ominiętej wtyczce (bypass) — wtedy porównujesz brzmienie, a nie głośność."),
            ("c", "Wskaźnik GR", "od 0 do 12 dB",
             "Pokazuje, o ile decybeli stopień Glue ścisza sygnał w danej chwili."),
            ("p", "Każdy regulator można automatyzować w programie hosta, a jego ustawienie zapisuje się razem "
                  "z projektem. Dwukrotne kliknięcie regulatora przywraca jego wartość domyślną."),
            ("h", "4", "Pierwsze kroki"),
            ("ol", [
                "Wstaw TORVEL QUENIX LITE na grupę lub na sumę miksu, zwykle jako ostatnią wtyczkę przed tłumikiem.",
                "Zacznij od ustawień domyślnych: Drive 0 dB, Glue 30%, Tone 0 dB, Mix 100%, Output 0 dB.",
                "Odtwórz najgłośniejszy fragment utworu i ustaw Glue tak, aby wskaźnik pokazywał od 1 do 3 dB "
                "redukcji wzmocnienia.",
                "Zwiększ Drive, aby dodać gęstości i barwy, a następnie skoryguj balans regulatorem Tone.",
                "Na perkusji wypróbuj Mix w zakresie od 50% do 70%, aby uzyskać kompresję równoległą.",
                "Wyrównaj poziom regulatorem Output i porównaj brzmienie z funkcją bypass hosta.",
            ]),
            ("h", "5", "Instalacja"),
            ("p", "Instalator instaluje wtyczkę tylko dla bieżącego użytkownika i nigdy nie prosi o hasło "
                  "administratora. Umieszcza:"),
            ("ul", [
                "wtyczkę VST3 „Torvel Quenix Lite.vst3” w wybranym folderze VST3 (domyślnie "
                "~/Library/Audio/Plug-Ins/VST3);",
                "wtyczkę Audio Unit „Torvel Quenix Lite.component” w ~/Library/Audio/Plug-Ins/Components;",
                "te dokumenty w ~/Library/Application Support/SENVAR/TORVEL QUENIX Lite.",
            ]),
            ("p", "W kreatorze zaakceptuj umowę licencyjną, zostaw lub zmień folder VST3 i kliknij „Instaluj”. "
                  "Każdy plik jest sprawdzany przed umieszczeniem na miejscu i po nim; jeśli cokolwiek się nie "
                  "powiedzie, przywracany jest poprzedni stan. Następnie otwórz DAW i przeskanuj wtyczki AU lub VST3."),
            ("p", "Aby zainstalować wtyczkę bez okna (instalacja cicha), uruchom instalator poleceniem:"),
            ("code", "<instalator> /S /ACCEPTLICENSE /VST3DIR=\"<folder>\""),
            ("p", "Kod wyjścia wynosi 0 po udanej instalacji, 2, gdy licencja nie została zaakceptowana, i 3, gdy "
                  "instalacja się nie powiodła. Plik Installation.txt obok tej instrukcji opisuje wszystkie opcje "
                  "oraz sposób odinstalowania wtyczki."),
            ("h", "6", "Licencja i informacje o składnikach"),
            ("p", "Warunki korzystania z TORVEL QUENIX LITE zawiera plik Licence.txt. Składniki innych autorów "
                  "używane przez wtyczkę wymienia plik THIRD_PARTY_NOTICES.txt."),
            ("p", "© SENVAR. Wszelkie prawa zastrzeżone."),
        ],
    },
    "FR": {
        "lang": "fr-FR",
        "title": "TORVEL QUENIX LITE — Manuel d’utilisation",
        "subtitle": "Manuel d’utilisation",
        "tagline": "Processeur de bus  ·  Audio Unit et VST3 pour macOS",
        "footer": "TORVEL QUENIX LITE — Manuel d’utilisation",
        "knobs": [("DRIVE", "6,0 dB", 0.25), ("GLUE", "30 %", 0.30), ("TONE", "+1,5 dB", 0.62),
                  ("MIX", "100 %", 1.0), ("OUTPUT", "0,0 dB", 0.5)],
        "flow": [("Entrée", "", "io"), ("Drive", "saturation", "stage"), ("Glue", "compresseur", "stage"),
                 ("Tone", "égaliseur tilt", "stage"), ("Mix", "direct / traité", "mix"), ("Sortie", "", "io")],
        "dry": "signal direct",
        "blocks": [
            ("h", "1", "Présentation"),
            ("p", "TORVEL QUENIX LITE est un processeur de bus pour les groupes et le bus de mixage. Il réunit un "
                  "étage de saturation, un compresseur de bus, un correcteur de tonalité à bascule (tilt) et un "
                  "mélange parallèle dans une fenêtre compacte à cinq commandes : en quelques gestes, vous donnez "
                  "à une batterie, à des instruments, à des voix ou à un mixage entier densité, couleur et cohésion."),
            ("p", "L’attaque et le relâchement du compresseur s’adaptent automatiquement au signal, et l’étage de "
                  "saturation compense son propre niveau : aucun réglage de temps n’est à apprendre, et tourner une "
                  "commande change le son plutôt que le seul volume. Le plug-in traite les signaux mono et stéréo "
                  "à des fréquences d’échantillonnage de 44,1 kHz à 192 kHz et n’ajoute aucune latence."),
            ("panel",),
            ("cap", "La fenêtre de TORVEL QUENIX LITE : cinq commandes et l’indicateur de réduction de gain (GR)."),
            ("h", "2", "Trajet du signal"),
            ("p", "Le signal traverse les étages dans un ordre fixe. **Drive** alimente l’étage de saturation, "
                  "**Glue** comprime le signal saturé et **Tone** en règle l’équilibre tonal. **Mix** mélange "
                  "ensuite le résultat avec le signal d’entrée non traité, et **Output** fixe le niveau final."),
            ("flow",),
            ("cap", "Trajet du signal. Le trajet direct mène le signal d’entrée non traité droit à Mix."),
            ("h", "3", "Commandes"),
            ("c", "Drive", "de 0 à +24 dB  ·  0 dB par défaut",
             "Règle le niveau envoyé à l’étage de saturation. Les réglages faibles ajoutent une légère chaleur ; "
             "les réglages plus élevés ajoutent des harmoniques et arrondissent les crêtes. L’étage compense son "
             "niveau : Drive modifie donc le caractère plus que le volume."),
            ("c", "Glue", "de 0 à 100 %  ·  30 % par défaut",
             "Règle la quantité de compression de bus. Glue déplace ensemble le seuil et le taux : les réglages "
             "faibles compriment en douceur, à environ 1,5:1, et ne saisissent que les crêtes ; les réglages "
             "élevés approchent 4:1 et soudent fermement le mixage. Le gain de compensation est appliqué "
             "automatiquement. À 0 %, le compresseur est désactivé."),
            ("c", "Tone", "de −6 à +6 dB  ·  0 dB par défaut",
             "Un égaliseur à bascule (tilt) qui pivote autour de 1 kHz. Tourné vers la droite, il éclaircit le "
             "son (plus d’aigus, moins de graves) ; tourné vers la gauche, il l’assombrit. À 0 dB, le son reste "
             "inchangé."),
            ("c", "Mix", "de 0 à 100 %  ·  100 % par défaut",
             "Mélange le signal traité avec le signal d’entrée non traité. À 100 %, vous n’entendez que le "
             "signal traité ; les valeurs plus faibles donnent un traitement parallèle, où le signal direct "
             "conserve les transitoires tandis que le signal traité ajoute de la densité."),
            ("c", "Output", "de −12 à +12 dB  ·  0 dB par défaut",
             "Règle le niveau de sortie final. Servez-vous-en pour aligner le niveau du signal traité sur celui "
             "du plug-in contourné (bypass) : vous comparez ainsi le son, et non le volume."),
            ("c", "Indicateur GR", "de 0 à 12 dB",
             "Indique de combien de décibels l’étage Glue atténue le signal à chaque instant."),
            ("p", "Chaque commande peut être automatisée dans l’hôte, et son réglage est enregistré avec votre "
                  "projet. Un double-clic sur une commande la ramène à sa valeur par défaut."),
            ("h", "4", "Premiers pas"),
            ("ol", [
                "Insérez TORVEL QUENIX LITE sur un groupe ou sur le bus de mixage, en général comme dernier plug-in "
                "avant le fader.",
                "Partez des réglages par défaut : Drive 0 dB, Glue 30 %, Tone 0 dB, Mix 100 %, Output 0 dB.",
                "Jouez le passage le plus fort du morceau et tournez Glue jusqu’à ce que l’indicateur affiche "
                "1 à 3 dB de réduction de gain.",
                "Augmentez Drive pour plus de densité et de couleur, puis corrigez l’équilibre avec Tone.",
                "Sur une batterie, essayez Mix entre 50 % et 70 % pour une compression parallèle.",
                "Alignez le niveau avec Output et comparez avec le bypass de l’hôte.",
            ]),
            ("h", "5", "Installation"),
            ("p", "L’installeur installe le plug-in pour l’utilisateur actuel uniquement et ne demande jamais de "
                  "mot de passe administrateur. Il place :"),
            ("ul", [
                "le plug-in VST3 « Torvel Quenix Lite.vst3 » dans le dossier VST3 que vous choisissez (par défaut "
                "~/Library/Audio/Plug-Ins/VST3) ;",
                "l’Audio Unit « Torvel Quenix Lite.component » dans ~/Library/Audio/Plug-Ins/Components ;",
                "ces documents dans ~/Library/Application Support/SENVAR/TORVEL QUENIX Lite.",
            ]),
            ("p", "Dans l’assistant, acceptez le contrat de licence, gardez ou changez le dossier VST3 et cliquez "
                  "sur « Installer ». Chaque fichier est vérifié avant et après sa mise en place ; en cas d’échec, "
                  "l’état précédent est rétabli. Ouvrez ensuite votre DAW et analysez les plug-ins AU ou VST3."),
            ("p", "Pour une installation silencieuse, lancez l’installeur ainsi :"),
            ("code", "<installeur> /S /ACCEPTLICENSE /VST3DIR=\"<dossier>\""),
            ("p", "Le code de sortie vaut 0 si le plug-in a été installé, 2 si la licence n’a pas été acceptée et 3 "
                  "si l’installation a échoué. Le fichier Installation.txt, à côté de ce manuel, décrit toutes les "
                  "options ainsi que la désinstallation du plug-in."),
            ("h", "6", "Licence et mentions"),
            ("p", "TORVEL QUENIX LITE est concédé sous licence selon les conditions du fichier Licence.txt. Les "
                  "composants d’autres auteurs utilisés par le plug-in sont énumérés dans THIRD_PARTY_NOTICES.txt."),
            ("p", "© SENVAR. Tous droits réservés."),
        ],
    },
}


def units(s):
    """A no-break space between a number and its unit."""
    return re.sub(r"(\d) (dB|kHz|Hz|%)", "\\1" + NBSP + "\\2", s)


def layOut(manual):
    def fix(text):
        return units(french(text)) if manual["lang"].startswith("fr") else units(text)

    layout = Layout()
    drawCover(layout, fix(manual["subtitle"]), fix(manual["tagline"]))
    for block in manual["blocks"]:
        kind = block[0]
        if kind == "h":
            layout.heading(block[1], fix(block[2]))
        elif kind == "p":
            layout.paragraph(runs(fix(block[1])))
        elif kind == "cap":
            layout.caption(fix(block[1]))
        elif kind == "c":
            layout.control(block[1], fix(block[2]), runs(fix(block[3])))
        elif kind in ("ol", "ul"):
            layout.items([runs(fix(s)) for s in block[1]], kind == "ol")
        elif kind == "code":
            layout.code(block[1])
        elif kind == "panel":
            drawPanel(layout, [(n, fix(v), p) for n, v, p in manual["knobs"]])
        elif kind == "flow":
            drawFlow(layout, [(fix(a), fix(b), k) for a, b, k in manual["flow"]], fix(manual["dry"]))
    drawFooters(layout, fix(manual["footer"]))
    return layout


# ---------------------------------------------------------------------------------------------
# PDF writing

def writeManual(manual, path):
    layout = layOut(manual)
    rl_config.useA85 = 0  # binary page streams: ASCII85 only makes them a quarter larger
    # invariant: no creation date and a fixed document ID, so the same text gives the same bytes.
    c = canvas.Canvas(path, pagesize=(PAGE_W, PAGE_H), invariant=1, pageCompression=1, lang=manual["lang"],
                      initialFontName=FONT_FILES["regular"][0])
    c.setTitle(manual["title"])
    c.setAuthor("SENVAR")
    c.setSubject(manual["tagline"].replace("  ", " "))
    c.setCreator("make-manuals.py")
    c.setViewerPreference("DisplayDocTitle", "true")
    for page in layout.pages:
        for op in page.ops:
            if op[0] == "draw":
                op[1](c)
            else:
                _, style, size, x, y, s, colour = op
                c.setFont(FONT_FILES[style][0], size)
                c.setFillColorRGB(*colour)
                c.drawString(x, PAGE_H - y, drawn(s))
        c.showPage()
    c.save()
    return os.path.getsize(path), len(layout.pages)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Write the PDF user manuals.")
    parser.add_argument("--fonts", default="/usr/share/fonts/truetype/dejavu")
    parser.add_argument("--out", default=os.path.join(here, "..", "resources", "payload", "Documents", "Instructions"))
    args = parser.parse_args()

    for name, file in FONT_FILES.values():
        pdfmetrics.registerFont(TTFont(name, os.path.join(args.fonts, file)))
    for code, manual in MANUALS.items():
        folder = os.path.join(args.out, code)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "User-Manual.pdf")
        size, pages = writeManual(manual, path)
        print("%s: %d pages, %d bytes" % (os.path.normpath(path), pages, size))


if __name__ == "__main__":
    main()
