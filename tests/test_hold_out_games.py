#!/usr/bin/env python3
"""tools/hold_out_games.py: whole games held out, and every refusal one line,
a status, and no file written."""
import gzip
import lzma
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools', 'hold_out_games.py')


def record(move, side, score):
    return f'4k3/8/8/8/8/8/8/4K2R {side} - - 0 {move} | {score} | 0.5\n'


# Three games: plies 8-11, 8-10 and 9-14 (a game starts where the ply does not rise).
GAMES = [[record(5, 'w', 1), record(5, 'b', 2), record(6, 'w', 3), record(6, 'b', 4)],
         [record(5, 'w', 5), record(5, 'b', 6), record(6, 'w', 7)],
         [record(5, 'b', 8), record(6, 'w', 9), record(6, 'b', 10), record(7, 'w', 11), record(7, 'b', 12),
          record(8, 'w', 13)]]
LINES = [line for game in GAMES for line in game]


class HoldOut(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_script(self, src, n):
        train, held = self.path('train.txt'), self.path('held.txt')
        r = subprocess.run([sys.executable, SCRIPT, src, n, train, held], capture_output=True, text=True)
        return r, train, held

    def test_whole_games_from_plain_xz_and_gzip_files(self):
        with open(self.path('run.txt'), 'w') as f:
            f.writelines(LINES)
        with lzma.open(self.path('run.txt.xz'), 'wt') as f:
            f.writelines(LINES)
        with gzip.open(self.path('run.gz'), 'wt') as f:
            f.writelines(LINES)
        # (N, records held out): the cut moves back to the start of a game.
        cases = [('1', 6), ('6', 6), ('7', 9), ('9', 9)]
        for name in ('run.txt', 'run.txt.xz', 'run.gz'):
            for n, held_count in cases:
                with self.subTest(file=name, n=n):
                    r, train, held = self.run_script(self.path(name), n)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(train) as f:
                        self.assertEqual(f.readlines(), LINES[:len(LINES) - held_count])
                    with open(held) as f:
                        self.assertEqual(f.readlines(), LINES[len(LINES) - held_count:])

    def test_refusals_write_nothing(self):
        with open(self.path('run.txt'), 'w') as f:
            f.writelines(LINES)
        with open(self.path('broken.txt'), 'w') as f:
            f.writelines(LINES[:3] + ['no record here\n'] + LINES[3:])
        with open(self.path('cut.txt.xz'), 'wb') as f:
            f.write(lzma.compress(''.join(LINES).encode())[:-30])
        # (file, N, status, start of the message)
        cases = [
            ('run.txt', '13', 1, 'hold_out_games.py: ' + self.path('run.txt') +
             ' has 13 records: holding out 13 leaves none to train on; nothing written'),
            ('run.txt', '10', 1, 'hold_out_games.py: ' + self.path('run.txt') +
             ': the last 10 records reach back into its first game'),
            ('missing.txt', '3', 1, 'hold_out_games.py: cannot read ' + self.path('missing.txt') +
             ': No such file or directory; nothing written'),
            ('broken.txt', '3', 1, 'hold_out_games.py: ' + self.path('broken.txt') +
             ':4: not a "FEN | score | result" line'),
            ('cut.txt.xz', '3', 1, 'hold_out_games.py: cannot read ' + self.path('cut.txt.xz')),
            ('run.txt', 'x', 2, "hold_out_games.py: N must be a whole number of at least 1, not 'x'"),
            ('run.txt', '0', 2, "hold_out_games.py: N must be a whole number of at least 1, not '0'"),
        ]
        for name, n, status, message in cases:
            with self.subTest(file=name, n=n):
                r, train, held = self.run_script(self.path(name), n)
                self.assertEqual(r.returncode, status)
                self.assertTrue(r.stderr.startswith(message), r.stderr)
                self.assertNotIn('Traceback', r.stderr)
                self.assertFalse(os.path.exists(train))
                self.assertFalse(os.path.exists(held))
        r = subprocess.run([sys.executable, SCRIPT, 'only-one'], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn('RUN.txt N TRAIN.txt HELD_OUT.txt', r.stderr)


# Viri games by their framing: a 32-byte board (the start position's), then
# 4-byte plies, then four zero bytes. Plies 3, 2 and 5.
BOARD = bytes.fromhex('ffff00000000ffff' '6124521600000000' '88888888e9acda9e' '4000010000000100')
VIRI = [BOARD + bytes.fromhex('0c070a00') * plies + bytes(4) for plies in (3, 2, 5)]


class HoldOutViri(unittest.TestCase):
    setUp, path, run_script = HoldOut.setUp, HoldOut.path, HoldOut.run_script

    def test_whole_games_counted_in_plies(self):
        data = b''.join(VIRI)
        for name, write in (('run.vf', lambda p: open(p, 'wb').write(data)),
                            ('run.vf.xz', lambda p: lzma.open(p, 'wb').write(data)),
                            ('games', lambda p: open(p, 'wb').write(data))):  # told by its bytes
            write(self.path(name))
            # (N plies, games held out)
            for n, games in (('1', 1), ('5', 1), ('6', 2), ('7', 2)):
                with self.subTest(file=name, n=n):
                    r, train, held = self.run_script(self.path(name), n)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(train, 'rb') as f:
                        self.assertEqual(f.read(), b''.join(VIRI[:3 - games]))
                    with open(held, 'rb') as f:
                        self.assertEqual(f.read(), b''.join(VIRI[3 - games:]))

    def test_torn_or_too_small_viri_writes_nothing(self):
        with open(self.path('torn.vf'), 'wb') as f:
            f.write(b''.join(VIRI)[:-2])
        with open(self.path('run.vf'), 'wb') as f:
            f.write(b''.join(VIRI))
        cases = [('torn.vf', '1', 'the data ends inside a game at byte'),
                 ('run.vf', '10', 'has 10 plies: holding out 10 leaves none to train on'),
                 ('run.vf', '8', 'the last 8 plies reach back into its first game')]
        for name, n, message in cases:
            with self.subTest(file=name, n=n):
                r, train, held = self.run_script(self.path(name), n)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(train))
                self.assertFalse(os.path.exists(held))


if __name__ == '__main__':
    unittest.main()
