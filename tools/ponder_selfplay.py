#!/usr/bin/env python3
"""Self-play with pondering, for an engine's ponder / ponderhit / stop handling.

    tools/ponder_selfplay.py ENGINE [GAMES] [BASE_MS] [INC_MS]

Two instances of ENGINE play GAMES games (default 20) at BASE_MS+INC_MS
(default 5000+50) with Ponder on: after each move the mover ponders on the
move it expects; the opponent's move is then a "ponderhit" or a "stop" and a
new search. A third instance referees: every move must be accepted by its
"position" command (which refuses illegal moves on standard error). A game
ends when the side to move has no move ("bestmove 0000"), on a time loss, or
is adjudicated a draw after 300 plies. Prints one line per game and a total;
exits 1 on any time loss, illegal move or engine failure.
"""
import subprocess
import sys
import time


class Engine:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, bufsize=1)

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait_for(self, prefix, timeout=60.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("engine exited")
            if line.startswith(prefix):
                return line.strip()
        raise RuntimeError("no " + prefix)

    def close(self):
        try:
            self.send("quit")
            self.p.wait(timeout=5)
        except Exception:
            self.p.kill()


def play(path, base, inc, opening):
    engines = [Engine(path), Engine(path)]
    referee = Engine(path)
    for e in engines:
        e.send("setoption name Ponder value true")
        e.send("setoption name Threads value 1")
        e.send("setoption name Hash value 16")
        e.send("ucinewgame")
        e.send("isready")
        e.wait_for("readyok")
    moves = list(opening)
    clocks = [base, base]
    pondering = [None, None]  # (expected move) per engine
    hits = misses = 0
    try:
        while len(moves) < 300:
            side = len(moves) % 2
            me = engines[side]
            go = "wtime %d btime %d winc %d binc %d" % (clocks[0], clocks[1], inc, inc)
            start = time.monotonic()
            hit = pondering[side] is not None and moves and moves[-1] == pondering[side]
            if hit:
                me.send("ponderhit")
                hits += 1
                start = time.monotonic()
            else:
                if pondering[side] is not None:
                    me.send("stop")
                    me.wait_for("bestmove")
                    misses += 1
                me.send("position startpos moves " + " ".join(moves))
                me.send("go " + go)
            answer = me.wait_for("bestmove", timeout=clocks[side] / 1000.0 + 5)
            spent = int((time.monotonic() - start) * 1000)
            clocks[side] -= spent
            if clocks[side] < 0:
                how = "after a ponderhit" if hit else "after a go"
                return "time loss at ply %d: %d ms spent %s, %d ms over" % (
                    len(moves), spent, how, -clocks[side]), hits, misses
            clocks[side] += inc
            words = answer.split()
            move = words[1]
            if move == "0000":
                return "game over", hits, misses
            referee.send("position startpos moves " + " ".join(moves + [move]))
            referee.send("isready")
            referee.wait_for("readyok")
            moves.append(move)
            pondering[side] = None
            if len(words) >= 4 and words[2] == "ponder":
                pondering[side] = words[3]
                me.send("position startpos moves " + " ".join(moves + [words[3]]))
                me.send("go ponder " + go)
        return "adjudicated", hits, misses
    finally:
        for e in engines + [referee]:
            e.close()
        err = referee.p.stderr.read()
        if "Illegal move" in err or "invalid move" in err:
            raise RuntimeError("illegal move: " + err.strip())


def main():
    path = sys.argv[1]
    games = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    base = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    inc = int(sys.argv[4]) if len(sys.argv) > 4 else 50
    openings = [["e2e4", "e7e5"], ["d2d4", "d7d5"], ["c2c4", "e7e5"], ["g1f3", "d7d5"], ["e2e4", "c7c5"]]
    bad = 0
    total_hits = total_misses = 0
    for g in range(games):
        try:
            outcome, hits, misses = play(path, base, inc, openings[g % len(openings)])
        except Exception as e:  # a crash, a hang or an illegal move
            outcome, hits, misses = "failure: %s" % e, 0, 0
        total_hits += hits
        total_misses += misses
        if outcome.startswith("time loss") or outcome.startswith("failure"):
            bad += 1
        print("game %2d: %s (ponderhits %d, ponder misses %d)" % (g + 1, outcome, hits, misses), flush=True)
    print("total: %d games, %d ponderhits, %d misses, %d time losses or failures" %
          (games, total_hits, total_misses, bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
