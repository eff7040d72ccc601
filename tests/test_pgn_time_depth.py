#!/usr/bin/env python3
"""tools/pgn_time_depth.py: each move is its mover's, by colour and game, and
falls in its ply's group; the last group takes every later ply."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools', 'pgn_time_depth.py')

# Two games with the colours swapped: A's moves take 1 s at depth 10, B's
# 3 s at depth 20, but for A's move at ply 7 of the first game (5 s, depth
# 30). fastchess comments every move it plays, so the n-th comment is ply n.
PGN = '''[Event "Fastchess Tournament"]
[White "A"]
[Black "B"]
[Result "1-0"]

1. e4 {+0.10/10 1.000s} e5 {-0.10/20 3.000s} 2. Nf3 {+0.10/10 1.000s}
Nc6 {-0.10/20 3.000s} 3. Bb5 {+0.20/10 1.000s} a6 {-0.10/20 3.000s}
4. Ba4 {+0.20/30 5.000s} 1-0

[Event "Fastchess Tournament"]
[White "B"]
[Black "A"]
[Result "0-1"]

1. d4 {+0.10/20 3.000s} d5 {-0.10/10 1.000s} 0-1
'''


class TimeDepth(unittest.TestCase):
    def run_script(self, *args, pgn=PGN):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'games.pgn')
            with open(path, 'w') as f:
                f.write(pgn)
            out = subprocess.run([sys.executable, SCRIPT, *args, path], capture_output=True, text=True, check=True)
        return {line.split(' | ')[0]: line.split(' | ')[1:] for line in out.stdout.splitlines()}

    def test_moves_go_to_their_mover_and_group(self):
        rows = self.run_script('--group', '2')
        self.assertEqual(rows['A'], ['1-2: 1.000 s, depth 10.0 (2)', '3-4: 1.000 s, depth 10.0 (1)',
                                     '5-6: 1.000 s, depth 10.0 (1)', '7-8: 5.000 s, depth 30.0 (1)'])
        self.assertEqual(rows['B'], ['1-2: 3.000 s, depth 20.0 (2)', '3-4: 3.000 s, depth 20.0 (1)',
                                     '5-6: 3.000 s, depth 20.0 (1)'])

    def test_the_last_group_takes_every_later_ply(self):
        rows = self.run_script('--group', '1')
        self.assertEqual(rows['A'][-1], '6-: 5.000 s, depth 30.0 (1)')
        self.assertEqual(rows['B'][-1], '6-: 3.000 s, depth 20.0 (1)')

    def test_a_game_set_up_with_black_to_move_starts_with_black(self):
        pgn = '''[Event "Fastchess Tournament"]
[White "A"]
[Black "B"]
[SetUp "1"]
[FEN "4k3/8/8/8/8/8/8/4K2R b K - 0 1"]
[Result "1/2-1/2"]

1... Kd7 {-0.10/20 3.000s} 2. Rh7+ {+0.10/10 1.000s} 1/2-1/2
'''
        rows = self.run_script(pgn=pgn)
        self.assertEqual(rows['A'], ['1-20: 1.000 s, depth 10.0 (1)'])
        self.assertEqual(rows['B'], ['1-20: 3.000 s, depth 20.0 (1)'])


if __name__ == '__main__':
    unittest.main()
