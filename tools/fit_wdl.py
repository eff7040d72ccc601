#!/usr/bin/env python3
"""Fits the win/draw/loss model of UCI_ShowWDL to self-play records.

    tools/fit_wdl.py FILE.txt[.xz] ...

Records are `FEN | score | result` lines (score in centipawns, result 1.0 /
0.5 / 0.0, both from White's point of view). The model, for a score s from
one side's point of view and the material m on the board:

    win  = 1 / (1 + exp(-(s - a(m)) / b(m)))
    loss = 1 / (1 + exp(-(-s - a(m)) / b(m)))
    draw = 1 - win - loss
    a(m) = a0 + a1 * x,  b(m) = b0 + b1 * x,  x = clamp(m, 17, 78) / 58

with m counted as pawn 1, knight and bishop 3, rook 5, queen 9. The four
parameters maximise the likelihood of the results, found by gradient ascent
(Adam) over the records counted by material and 10-centipawn score bucket.
Plain Python: no numpy needed. Prints the parameters and the fit's figures.
"""

import lzma
import math
import sys
from collections import defaultdict

VALUES = {"p": 1, "n": 3, "b": 3, "r": 5, "q": 9}
SCORE_LIMIT = 2000  # scores beyond are clamped: the outcome is settled there
BUCKET = 10


def material(board):
    return sum(VALUES.get(c.lower(), 0) for c in board)


def x_of(m):
    return min(max(m, 17), 78) / 58


def read(paths):
    cells = defaultdict(lambda: [0, 0, 0])  # (material, score bucket) -> [wins, draws, losses]
    records = 0
    for path in paths:
        opener = lzma.open if path.endswith(".xz") else open
        with opener(path, "rt") as f:
            for line in f:
                parts = line.split("|")
                if len(parts) != 3:
                    continue
                board = parts[0].split(" ", 1)[0]
                score = max(-SCORE_LIMIT, min(SCORE_LIMIT, int(parts[1])))
                result = float(parts[2])
                outcome = 0 if result > 0.75 else 2 if result < 0.25 else 1
                cells[(material(board), round(score / BUCKET) * BUCKET)][outcome] += 1
                records += 1
    return cells, records


def probabilities(p, s, x):
    a = p[0] + p[1] * x
    b = p[2] + p[3] * x
    w = 1 / (1 + math.exp(-(s - a) / b))
    l = 1 / (1 + math.exp(-(-s - a) / b))
    return w, l, a, b


def log_likelihood_and_gradient(p, cells):
    total = 0.0
    grad = [0.0, 0.0, 0.0, 0.0]
    for (m, s), (nw, nd, nl) in cells.items():
        x = x_of(m)
        w, l, a, b = probabilities(p, s, x)
        d = max(1 - w - l, 1e-12)
        total += nw * math.log(max(w, 1e-12)) + nd * math.log(d) + nl * math.log(max(l, 1e-12))
        # dw/da, dw/db and the same for l; sigma' = sigma (1 - sigma).
        dw_da = -w * (1 - w) / b
        dw_db = -w * (1 - w) * (s - a) / (b * b)
        dl_da = -l * (1 - l) / b
        dl_db = -l * (1 - l) * (-s - a) / (b * b)
        g_a = nw * dw_da / max(w, 1e-12) + nl * dl_da / max(l, 1e-12) - nd * (dw_da + dl_da) / d
        g_b = nw * dw_db / max(w, 1e-12) + nl * dl_db / max(l, 1e-12) - nd * (dw_db + dl_db) / d
        grad[0] += g_a
        grad[1] += g_a * x
        grad[2] += g_b
        grad[3] += g_b * x
    return total, grad


def fit(cells, records, steps=2000):
    p = [150.0, 0.0, 100.0, 0.0]
    rate = [5.0, 5.0, 3.0, 3.0]
    m1 = [0.0] * 4
    m2 = [0.0] * 4
    for t in range(1, steps + 1):
        ll, g = log_likelihood_and_gradient(p, cells)
        for i in range(4):
            gi = g[i] / records
            m1[i] = 0.9 * m1[i] + 0.1 * gi
            m2[i] = 0.999 * m2[i] + 0.001 * gi * gi
            step = rate[i] * (m1[i] / (1 - 0.9**t)) / (math.sqrt(m2[i] / (1 - 0.999**t)) + 1e-9)
            p[i] += step
        p[2] = max(p[2], 1.0)
        if t % 250 == 0:
            print(f"step {t}: mean log-likelihood {ll / records:.5f}  a0 {p[0]:.2f} a1 {p[1]:.2f} "
                  f"b0 {p[2]:.2f} b1 {p[3]:.2f}", file=sys.stderr)
    return p, log_likelihood_and_gradient(p, cells)[0] / records


def main():
    paths = sys.argv[1:]
    if not paths:
        sys.exit(__doc__)
    cells, records = read(paths)
    outcomes = [sum(c[i] for c in cells.values()) for i in range(3)]
    p, ll = fit(cells, records)
    # Baseline: the result frequencies alone, whatever the score.
    base = sum(n * math.log(n / records) for n in outcomes if n) / records
    print(f"records {records}  white wins {outcomes[0]}  draws {outcomes[1]}  black wins {outcomes[2]}")
    print(f"mean log-likelihood {ll:.5f} (result frequencies alone: {base:.5f})")
    print(f"a0 = {p[0]:.3f}, a1 = {p[1]:.3f}, b0 = {p[2]:.3f}, b1 = {p[3]:.3f}")
    for m in (17, 30, 45, 62, 78):
        x = x_of(m)
        a, b = p[0] + p[1] * x, p[2] + p[3] * x
        print(f"material {m}: a {a:.1f} b {b:.1f}; at +100 cp win {probabilities(p, 100, x)[0]:.3f} "
              f"loss {probabilities(p, 100, x)[1]:.3f}")


if __name__ == "__main__":
    main()
