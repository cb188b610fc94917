#!/usr/bin/env python3
"""Checks the list's state colours on its black ground for the common colour-vision forms.

Each colour is simulated for protanopia, deuteranopia and tritanopia (Machado, Oliveira and
Fernandes 2009, severity 1.0, applied in linear sRGB) and printed with its contrast ratio
against black (WCAG 2 relative luminance) and the colour difference CIEDE2000 between every
pair of states, for normal vision and each simulated form. The two grey states share one
colour on purpose (their icons tell them apart), so that pair is left out of the minimum.

    tools/state-colours.py            the colours the program uses
    tools/state-colours.py --search   the amber and red that keep the pairs furthest apart
"""

import itertools
import math
import sys

# Must match the colours in monitor/statepaint.cpp.
STATES = {
    "not pinged": (170, 170, 170),
    "up": (0, 255, 0),
    "degraded": (235, 140, 0),
    "down": (255, 80, 100),
    "unresolvable": (170, 170, 170),
}
SAME_ON_PURPOSE = {frozenset(("not pinged", "unresolvable"))}
MIN_CONTRAST = 4.5  # WCAG AA for text, under every form

FORMS = {
    "normal": ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779), (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
}


def to_linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def to_srgb(c):
    c = min(max(c, 0.0), 1.0)
    return 255.0 * (12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055)


def simulate(rgb, form):
    lin = [to_linear(c) for c in rgb]
    return tuple(to_srgb(sum(m * v for m, v in zip(row, lin))) for row in FORMS[form])


def luminance(rgb):
    r, g, b = (to_linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast_on_black(rgb):
    return (luminance(rgb) + 0.05) / 0.05


def lab(rgb):
    r, g, b = (to_linear(c) for c in rgb)
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883

    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116

    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def ciede2000(c1, c2):
    L1, a1, b1 = lab(c1)
    L2, a2, b2 = lab(c2)
    cbar = (math.hypot(a1, b1) + math.hypot(a2, b2)) / 2
    g = 0.5 * (1 - math.sqrt(cbar ** 7 / (cbar ** 7 + 25 ** 7)))
    a1p, a2p = a1 * (1 + g), a2 * (1 + g)
    c1p, c2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h1p = math.degrees(math.atan2(b1, a1p)) % 360
    h2p = math.degrees(math.atan2(b2, a2p)) % 360
    dL, dC = L2 - L1, c2p - c1p
    dh = 0.0
    if c1p * c2p:
        dh = h2p - h1p
        if dh > 180:
            dh -= 360
        elif dh < -180:
            dh += 360
    dH = 2 * math.sqrt(c1p * c2p) * math.sin(math.radians(dh / 2))
    Lbar, Cbar = (L1 + L2) / 2, (c1p + c2p) / 2
    hbar = h1p + h2p
    if c1p * c2p:
        if abs(h1p - h2p) <= 180:
            hbar /= 2
        else:
            hbar = (hbar + 360) / 2 if hbar < 360 else (hbar - 360) / 2
    t = (1 - 0.17 * math.cos(math.radians(hbar - 30)) + 0.24 * math.cos(math.radians(2 * hbar)) +
         0.32 * math.cos(math.radians(3 * hbar + 6)) - 0.20 * math.cos(math.radians(4 * hbar - 63)))
    sl = 1 + 0.015 * (Lbar - 50) ** 2 / math.sqrt(20 + (Lbar - 50) ** 2)
    sc = 1 + 0.045 * Cbar
    sh = 1 + 0.015 * Cbar * t
    rt = (-2 * math.sqrt(Cbar ** 7 / (Cbar ** 7 + 25 ** 7)) *
          math.sin(math.radians(60 * math.exp(-(((hbar - 275) / 25) ** 2)))))
    return math.sqrt((dL / sl) ** 2 + (dC / sc) ** 2 + (dH / sh) ** 2 + rt * (dC / sc) * (dH / sh))


def pairs(states):
    for a, b in itertools.combinations(states, 2):
        if frozenset((a, b)) not in SAME_ON_PURPOSE:
            yield a, b


def worst(states):
    """The smallest pair difference and the smallest contrast over every form."""
    low_delta, low_contrast = math.inf, math.inf
    for form in FORMS:
        seen = {name: simulate(rgb, form) for name, rgb in states.items()}
        low_contrast = min(low_contrast, *(contrast_on_black(c) for c in seen.values()))
        low_delta = min(low_delta, *(ciede2000(seen[a], seen[b]) for a, b in pairs(states)))
    return low_delta, low_contrast


def report(states):
    hexes = {name: "#%02x%02x%02x" % rgb for name, rgb in states.items()}
    print("state colours: " + ", ".join(f"{name} {hexes[name]}" for name in states))
    for form in FORMS:
        seen = {name: simulate(rgb, form) for name, rgb in states.items()}
        print(f"\n{form}:")
        for name, c in seen.items():
            print(f"  {name:13} seen as #{round(c[0]):02x}{round(c[1]):02x}{round(c[2]):02x}"
                  f"  contrast on black {contrast_on_black(c):5.2f}:1")
        for a, b in pairs(states):
            print(f"  dE2000 {a} / {b}: {ciede2000(seen[a], seen[b]):5.1f}")
    low_delta, low_contrast = worst(states)
    print(f"\nsmallest dE2000 between states, any form: {low_delta:.1f}")
    print(f"lowest contrast on black, any form: {low_contrast:.2f}:1 (goal {MIN_CONTRAST}:1)")
    return low_contrast >= MIN_CONTRAST


def search(goal):
    """Amber and red on a grid, lime and grey fixed: the pair whose worst difference is largest
    while every colour keeps the contrast goal under every form."""
    fixed = {name: rgb for name, rgb in STATES.items() if name not in ("degraded", "down")}

    def candidates(reds, greens, blues):
        found = {}
        for rgb in itertools.product(reds, greens, blues):
            seen = {form: simulate(rgb, form) for form in FORMS}
            if min(contrast_on_black(c) for c in seen.values()) < goal:
                continue
            # Its worst difference to the fixed colours, under any form.
            low = min(ciede2000(seen[form], simulate(other, form)) for form in FORMS for other in fixed.values())
            found[rgb] = (seen, low)
        return found

    ambers = candidates(range(215, 256, 10), range(120, 221, 10), (0,))
    reds = candidates(range(215, 256, 10), range(40, 161, 15), range(0, 201, 25))
    best = None
    for amber, (amber_seen, amber_low) in ambers.items():
        for red, (red_seen, red_low) in reds.items():
            low = min(amber_low, red_low)
            if best is not None and low <= best[0]:
                continue
            low = min(low, *(ciede2000(amber_seen[form], red_seen[form]) for form in FORMS))
            if best is None or low > best[0]:
                best = (low, amber, red)
    print(f"contrast goal {goal}:1: degraded {best[1]}, down {best[2]}, smallest dE2000 {best[0]:.1f}")


if __name__ == "__main__":
    if "--search" in sys.argv:
        search(MIN_CONTRAST)
    else:
        sys.exit(0 if report(STATES) else 1)
