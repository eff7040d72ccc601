#!/usr/bin/env python3
"""Compares Chess960 perft counts of two UCI engines over random positions.

    tools/perft960_compare.py ENGINE REFERENCE BOOK [COUNT [DEPTH [SEED]]]

Each position is a start position drawn from BOOK (EPD or FEN lines) and
0 to 40 random moves, drawn by the reference engine's own move list and
weighted towards moves from the first ranks, so that castling comes into
play. Both engines get `setoption name UCI_Chess960 value true`, the
position as `position fen <FEN> moves ...` (which also tests the engines'
reading of castling as the king taking its rook) and `go perft DEPTH`;
the per-move counts and totals must agree. Prints each disagreement with
the moves whose counts differ, then the number of positions that disagree.
Run with Debian's stockfish as the reference, e.g.

    tools/perft960_compare.py build/tarvo /usr/games/stockfish /work/shared/books/frc960.epd 300 3
"""

import random
import subprocess
import sys


class Engine:
    def __init__(self, path):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.send("setoption name UCI_Chess960 value true")

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def perft(self, position, depth):
        """Per-move counts and the total; the total line ends the answer."""
        self.send("position " + position)
        self.send(f"go perft {depth}")
        moves = {}
        while True:
            line = self.process.stdout.readline()
            if not line:
                sys.exit("an engine left during perft of " + position)
            line = line.strip()
            if line.startswith("Nodes searched"):  # stockfish
                return moves, int(line.split()[-1])
            if line.startswith("info depth"):  # tarvo: "info depth D nodes N ..."
                return moves, int(line.split()[4])
            if line.startswith("info string error"):
                sys.exit(line + " for " + position)
            if ": " in line and not line.startswith("info"):
                move, count = line.split(": ")
                moves[move] = int(count)


def fen_of(line):
    fields = line.split()
    counters = fields[4:6] if len(fields) >= 6 and fields[4].isdigit() else ["0", "1"]
    return " ".join(fields[:4] + counters)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    engine, reference = Engine(sys.argv[1]), Engine(sys.argv[2])
    book = [fen_of(l) for l in open(sys.argv[3]) if l.strip()]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    depth = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    rng = random.Random(int(sys.argv[6]) if len(sys.argv) > 6 else 1)
    disagreements = 0
    for _ in range(count):
        fen = rng.choice(book)
        moves = []
        for _ in range(rng.randint(0, 40)):
            legal, _ = reference.perft(f"fen {fen} moves {' '.join(moves)}", 1)
            if not legal:
                break
            choices = list(legal)
            weights = [6 if m[1] in "18" else 1 for m in choices]
            moves.append(rng.choices(choices, weights=weights)[0])
        position = f"fen {fen} moves {' '.join(moves)}"
        mine, total = engine.perft(position, depth)
        theirs, expected = reference.perft(position, depth)
        if mine != theirs or total != expected:
            disagreements += 1
            print(f"{position}: {total} against {expected}")
            for m in sorted(set(mine) | set(theirs)):
                if mine.get(m) != theirs.get(m):
                    print(f"  {m}: {mine.get(m)} against {theirs.get(m)}")
    print(f"{count} positions at depth {depth}: {disagreements} disagree")


if __name__ == "__main__":
    main()
