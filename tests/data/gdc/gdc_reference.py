#!/usr/bin/env python3
"""Reference of the geometry engine's grid rebuild, written apart from the firmware (Python
integers, no code shared), and the generator of the data the geometry tests compare against.

    python3 tests/data/gdc/gdc_reference.py tests/data/gdc

writes, as little-endian u32 words:
  cal_3840x2160.bin, cal_7680x4320.bin
      synthetic calibration arrays (43,125 words from the grid counts on): layout 28, 4, 2, 30
      with cell logs 7/6 (3840 x 2160) or 8/7 (7680 x 4320), knots of a radial model that moves
      the corners outward by about 40 px, patterned tile tables and starts.
  rebuild_<W>x<H>_s<S>.bin
      the expected rebuild of that frame size at LUT strength S from the calibration of its
      geometry mode: W, H, S, native W, native H, the grid fields (control bits 23-0), the two
      scale words (bits 24-0), tiles across, tiles down; the 1089 LUT words; the tile-row x starts;
      the tile-column y starts; the tile location words row by row; the tile size words.

The rebuild follows the design's description, with these corrections: calibration lines and
source positions are scaled from the native size to the frame's (rounded half away from zero)
before they are limited to the covered extent; a side with no layout (negative large count, 0)
or more tiles than 240 x 135 is refused; every product is exact (no 32-bit wrap).
"""
import math
import os
import struct
import sys

N = 33
Q = 32768
CAL_WORDS = 43125


def layout(n):
    """(l, nL, nS, cw) of a side of n pixels, or None."""
    if n <= 0:
        return None
    cells = -(-n // 32)
    l = cells.bit_length() - 1          # floor(log2(cells))
    nL = -(-n // (1 << l)) - 32
    if nL < 0 or nL > 32:
        return None
    nS = 32 - nL
    return l, nL, nS, nL * (2 << l) + nS * (1 << l)


def cell_sizes(nL, nS, logL, logS):
    return [1 << logL] * (nL // 2) + [1 << logS] * nS + [1 << logL] * (nL - nL // 2)


def lines_of(nL, nS, logL, logS):
    out = [0]
    for s in cell_sizes(nL, nS, logL, logS):
        out.append(out[-1] + s)
    return out


def rescale(v, to, frm):
    if frm == 0 or to == frm:
        return v
    num = v * to
    q = (2 * abs(num) + frm) // (2 * frm)
    return q if num >= 0 else -q


def toward(a, b, f, q):
    if b > a:
        return a + (((b - a) * f) >> q)
    return a - (((a - b) * f) >> q)


def clip(v, lo, hi):
    return lo if v < lo else (hi if v > hi else v)


def tdiv(a, b):
    """Division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def synthetic_calibration(logL, logS):
    cal = [0] * CAL_WORDS
    cal[0:8] = [28, 4, 2, 30, logL, logS, logL, logS]
    cx = lines_of(28, 4, logL, logS)
    cy = lines_of(2, 30, logL, logS)
    cal[8], cal[9] = cx[32] * 16, cy[32] * 16
    hx, hy = cx[32] / 2.0, cy[32] / 2.0
    corner = math.hypot(hx, hy)
    k = 40.0 / corner
    for i in range(N):
        for j in range(N):
            dx, dy = cx[j] - hx, cy[i] - hy
            f = 1.0 + k * math.hypot(dx, dy) / corner
            sx = clip(hx + dx * f, 0.0, cx[32] - 1.0)
            sy = clip(hy + dy * f, 0.0, cy[32] - 1.0)
            kx = min(int(sx * 32768.0 / cal[8]), 2047)
            ky = min(int(sy * 32768.0 / cal[9]), 2047)
            cal[10 + i * N + j] = (kx << 11) + ky
    for w in range(1099, 42034):
        cal[w] = (w * 2654435761) & 0xFFFF
    return cal


class Mapping:
    """Output pixel -> source position (Q15) through a packed LUT, as the engine reads it."""

    def __init__(self, lut, gn, sl, scale, w, h, cw):
        self.lut, self.gn, self.sl, self.scale, self.w, self.h, self.cw = lut, gn, sl, scale, w, h, cw

    def axis(self, pos, large, small, logL, logS):
        """(cell, offset, shift) of a grid coordinate, walking the 32 cells."""
        start = 0
        sizes = [(logL, large // 2), (logS, small), (logL, large - large // 2)]
        cell = 0
        for lg, count in sizes:
            span = count << lg
            if pos < start + span:
                return cell + (pos - start) // (1 << lg), (pos - start) % (1 << lg), lg
            start += span
            cell += count
        return 31, pos - (start - (1 << logL)), logL

    def source(self, x, y):
        w, h = self.w, self.h
        xp = x + ((self.cw[0] - w) & 0xFFFFFFFF) // 2
        yp = y + ((self.cw[1] - h) & 0xFFFFFFFF) // 2
        c, fx, qx = self.axis(xp, self.gn[0], self.gn[1], self.sl[0], self.sl[1])
        r, fy, qy = self.axis(yp, self.gn[2], self.gn[3], self.sl[2], self.sl[3])
        lut = self.lut

        def comp(shift, mask, sc):
            v = [(lut[rr * N + cc] >> shift & mask) * sc for rr, cc in ((r, c), (r, c + 1), (r + 1, c), (r + 1, c + 1))]
            return toward(toward(v[0], v[1], fx, qx), toward(v[2], v[3], fx, qx), fy, qy)

        sx = comp(11, 0x7FF, self.scale[0]) - (self.cw[0] - w) * 16384
        sy = comp(0, 0x7FF, self.scale[1]) - (self.cw[1] - h) * 16384
        return clip(sx, 0, (w - 1) * Q), clip(sy, 0, (h - 1) * Q)


def rebuild(cal, s, w, h, nw, nh):
    ax, ay = layout(w), layout(h)
    if ax is None or ay is None or -(-w // 32) > 240 or -(-h // 32) > 135:
        return None
    lx_, nLx, nSx, cwX = ax
    ly_, nLy, nSy, cwY = ay
    # Calibration positions and lines, scaled to the frame and limited to the covered extent.
    PX = [rescale((cal[10 + k] >> 11) * cal[8], w, nw) for k in range(N * N)]
    PY = [rescale((cal[10 + k] & 0x7FF) * cal[9], h, nh) for k in range(N * N)]
    CX = [min(rescale(v, w, nw), cwX - 1) for v in lines_of(cal[0], cal[1], cal[4], cal[5])]
    CY = [min(rescale(v, h, nh), cwY - 1) for v in lines_of(cal[2], cal[3], cal[6], cal[7])]
    NX = [min(v, cwX - 1) for v in lines_of(nLx, nSx, lx_ + 1, lx_)]
    NY = [min(v, cwY - 1) for v in lines_of(nLy, nSy, ly_ + 1, ly_)]

    def locate(lines, v):
        v = clip(v, lines[0], lines[32])
        if v == lines[0]:
            return 0, 0
        if v == lines[32]:
            return 31, v - lines[31]
        k = next(k for k in range(33) if lines[k] >= v)
        return k - 1, v - lines[k - 1]

    def bilinear(g, r, fy, c, fx):
        dx, dy = CX[c + 1] - CX[c], CY[r + 1] - CY[r]
        if dx == 0 or dy == 0:
            raise ValueError("zero-width calibration cell at %d,%d" % (r, c))
        top = g[r * N + c] + tdiv((g[r * N + c + 1] - g[r * N + c]) * fx, dx)
        bot = g[(r + 1) * N + c] + tdiv((g[(r + 1) * N + c + 1] - g[(r + 1) * N + c]) * fx, dx)
        return top + tdiv((bot - top) * fy, dy)

    LX, LY = [0] * (N * N), [0] * (N * N)
    for i in range(N):
        r, fy = locate(CY, NY[i])
        for j in range(N):
            c, fx = locate(CX, NX[j])
            LX[i * N + j] = bilinear(PX, r, fy, c, fx)
            LY[i * N + j] = bilinear(PY, r, fy, c, fx)
    # Neutral grid and the blend.
    nsx, nsy = NX[32] * 16, NY[32] * 16
    BX, BY = [0] * (N * N), [0] * (N * N)
    for i in range(N):
        for j in range(N):
            k = i * N + j
            ix = clip(tdiv(NX[j] * 2048, NX[32]), 0, 2047) * nsx
            iy = clip(tdiv(NY[i] * 2048, NY[32]), 0, 2047) * nsy
            if s < 32:
                bx, by = toward(ix, LX[k], s, 5), toward(iy, LY[k], s, 5)
            else:
                bx, by = toward(LX[k], LX[i * N + 16], s - 32, 7), toward(LY[k], LY[16 * N + j], s - 32, 7)
            BX[k], BY[k] = clip(bx, 0, cwX * Q), clip(by, 0, cwY * Q)
    scaleX = (max(BX) >> 11) & 0x1FFFF
    scaleY = (max(BY) >> 11) & 0x1FFFF
    dX, dY = (scaleX >> 4) & 0x1FFF, (scaleY >> 4) & 0x1FFF
    lut = []
    for k in range(N * N):
        x = clip(tdiv(BX[k] >> 4, dX), 0, 2047) if dX else 0
        y = clip(tdiv(BY[k] >> 4, dY), 0, 2047) if dY else 0
        lut.append((x << 11) + y)
    grid = nLx | nSx << 6 | nLy << 12 | nSy << 18
    scx = scaleX << 8 | (lx_ + 1) | lx_ << 4
    scy = scaleY << 8 | (ly_ + 1) | ly_ << 4
    # Tile windows: the border pixels of every 32 x 32 output tile mapped through the new LUT.
    m = Mapping(lut, (nLx, nSx, nLy, nSy), (lx_ + 1, lx_, ly_ + 1, ly_), (scaleX, scaleY), w, h, (cwX, cwY))
    tX, tY = -(-w // 32), -(-h // 32)
    x0s = [32 * t for t in range(tX)]
    x1s = [(w if t == tX - 1 else 32 * t + 32) - 1 for t in range(tX)]
    y0s = [32 * t for t in range(tY)]
    y1s = [(h if t == tY - 1 else 32 * t + 32) - 1 for t in range(tY)]
    # The source y of the first and last row of every tile row, the source x of the first and last
    # column of every tile column.
    rowY = {y: [m.source(x, y)[1] for x in range(w)] for y in set(y0s + y1s)}
    colX = {x: [m.source(x, y)[0] for y in range(h)] for x in set(x0s + x1s)}
    win = {}
    for ty in range(tY):
        for tx in range(tX):
            x0, x1, y0, y1 = x0s[tx], x1s[tx], y0s[ty], y1s[ty]
            mnY = min(rowY[y0][x0:x1 + 1])
            mxY = max(rowY[y1][x0:x1 + 1])
            mnX = min(colX[x0][y0:y1 + 1])
            mxX = max(colX[x1][y0:y1 + 1])
            ys, ye, xs, xe = (mnY >> 15) - 1, (mxY >> 15) + 3, (mnX >> 15) - 1, (mxX >> 15) + 3
            ys_, xs_ = clip(ys, 0, h - 1), clip(xs, 0, w - 1)
            hh, ww = clip(ye - ys, 0, h - 1 - ys_), clip(xe - xs, 0, w - 1 - xs_)
            win[ty, tx] = (xs_, ys_, hh + (hh & 1), ww + (ww & 1))
    rowX = [win[ty, 0][0] for ty in range(tY)]
    colY = [win[0, tx][1] for tx in range(tX)]
    loc = []
    for ty in range(tY):
        for tx in range(tX):
            dx = win[ty, tx][0] - win[ty, tx - 1][0] if tx else 0
            dy = win[ty, tx][1] - win[ty - 1, tx][1] if ty else 0
            loc.append((dy + (dx << 7)) & 0xFFFFFFFF)
    size = []
    for gy in range(-(-tY // 2)):
        for gx in range(-(-tX // 2)):
            members = [win[ry, rx] for ry in (2 * gy, min(2 * gy + 1, tY - 1)) for rx in (2 * gx, min(2 * gx + 1, tX - 1))]
            size.append(max(t[2] for t in members) + (max(t[3] for t in members) << 7))
    head = [w, h, s, nw, nh, grid, scx, scy, tX, tY]
    return head + lut + rowX + colY + loc + size


def write_words(path, words):
    with open(path, "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words))


def main(out):
    os.makedirs(out, exist_ok=True)
    cals = {1: (3840, 2160, synthetic_calibration(7, 6)), 2: (7680, 4320, synthetic_calibration(8, 7))}
    for nw, nh, cal in cals.values():
        write_words(os.path.join(out, "cal_%dx%d.bin" % (nw, nh)), cal)
    cases = [(1, 1920, 1080, s) for s in (0, 16, 32, 48, 160)] + [(1, 3840, 2160, 20), (2, 7680, 4320, 32), (2, 7680, 4320, 160)]
    for mode, w, h, s in cases:
        nw, nh, cal = cals[mode]
        words = rebuild(cal, s, w, h, nw, nh)
        write_words(os.path.join(out, "rebuild_%dx%d_s%d.bin" % (w, h, s)), words)
        print("rebuild_%dx%d_s%d.bin: %d words" % (w, h, s, len(words)))
    # Sides the rebuild must refuse.
    for w, h in ((488, 1080), (1920, 0), (7712, 4320)):
        assert rebuild(cals[1][2], 32, w, h, 3840, 2160) is None


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
