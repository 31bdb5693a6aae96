#!/usr/bin/env python3
"""Writes the golden AE exposure tables of the exposure-table tests, worked out from the table
rules (integer recurrences, 4219/4096 per entry, whole flicker periods with a 1 % allowance) with
Python's integers, apart from the firmware. Run it from this folder; review a diff before checking
a new table in.

Fixture: the default board's imx415 1920 x 1080 mode (30 fps, 2250 lines a frame: line time
60681 / 4096 us, lines 1 .. 3328, margin 1, gains 1.0 .. 32.75 (Q12 4096 .. 134128)) with the
exposure program below; once without and once with 50 Hz anti-flicker."""

LINE_TIME_Q12 = 60681
MIN_LINE, MAX_LINE, MARGIN = 1, 3328, 1
MIN_GAIN = 4096
STEP = 4219
# p0 (10^11 / time in ns), total gain (Q12), 1 = gain ramp from this knee
KNEES = [(10000000, 4096, 0), (3000, 4096, 1), (3000, 65536, 0), (1500, 65536, 1), (1500, 134128, 0)]


def knee_time(p0):
    return 0x4876E800 if p0 == 0 else min(10**11 // p0, 0xFFFFFFFF)


def flicker_check(lines, max_lines, period, lt, force):
    t = lines * lt
    tol = period // 100
    rdiv = lambda a: (a + lt // 2) // lt
    if t + tol >= period:
        n = (t + tol) // period
        whole = rdiv(n * period)
        if whole <= max_lines:
            return whole
        if whole - max_lines < 4:
            return max_lines
        if n > 1:
            return min(max_lines, rdiv((n - 1) * period))
        return max_lines if force == 1 else min(lines, max_lines)
    if force == 1:
        return min(period // lt, max_lines)
    return min(lines, max_lines)


def cut(t, period, cap):
    n = (t + period // 100) // period
    return t if n == 0 else min(n * period, cap)


def gain_step(g):
    return max((STEP * g + 2048) >> 12, MIN_GAIN)


def build(anti_flicker, freq=50):
    lt = (LINE_TIME_Q12 * 1000) >> 12
    period = (freq + 10**9) // (2 * freq)
    lmax, lmin = MAX_LINE, MIN_LINE
    if anti_flicker:
        lmax = flicker_check(lmax, lmax, period, lt, 0)
        lmin = flicker_check(lmin, lmax, period, lt, 0)
    g = max(KNEES[0][1], MIN_GAIN)
    p = min(max(lt, knee_time(KNEES[0][0]), lt * lmin), lt * lmax)
    table = [(p, g)]
    for i in range(len(KNEES) - 1):
        J = knee_time(KNEES[i + 1][0])
        Z = KNEES[i + 1][1]
        K = KNEES[i][2]
        ls = max(J // lt - MARGIN, 0)
        cap = ls * lt
        if anti_flicker:
            cap = cut(cap, period, J)
        o = max(min(lmax, cap // lt), 1)
        end = (J // period) * period if anti_flicker and J >= period else J
        if K == 1:
            while g < Z and len(table) < 1024:
                g = gain_step(g)
                table.append((p, g))
        else:
            u = p
            while u < end and len(table) < 1024:
                u = (u * STEP + 2048) >> 12
                uc = cut(u, period, J) if anti_flicker else u
                lines = max(min(uc // lt, o), 1)
                e = lines * lt
                if e <= p + 5:
                    g = gain_step(g)
                else:
                    ratio = (p * 4096 + e // 2) // e
                    g = max((STEP * g * ratio + 0x800000) >> 24, MIN_GAIN)
                p = e
                table.append((p, g))
    return [(n, t // lt, gain) for n, (t, gain) in enumerate(table)]


def write(name, rows):
    with open(name, "w") as f:
        f.write("# index,lines,gain\n")
        for n, lines, gain in rows:
            f.write(f"{n},{lines},{gain}\n")


if __name__ == "__main__":
    write("imx415_exp_table.csv", build(False))
    write("imx415_exp_table_50hz.csv", build(True))
