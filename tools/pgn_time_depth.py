#!/usr/bin/env python3
"""Mean time and depth per move of each engine in match PGNs.

    tools/pgn_time_depth.py [--group N] GAMES.pgn...

Reads the move comments fastchess writes ({+0.61/21 0.806s}: score, depth,
time; it comments every move it plays, so the n-th comment is ply n) and
prints, for each engine name, the mean time and depth of its moves
in groups of N plies (default 20) counted from the first move after the
book, the last group holding every later ply. Two engines that differ only
in their thread count show here whether the one with more threads searches
deeper in the same time, or spends its time otherwise.
"""

import argparse
import collections
import re

COMMENT = re.compile(r'\{[^}]*?/(\d+) ([\d.]+)s\}')
GROUPS = 6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--group', type=int, default=20, help='plies per group')
    parser.add_argument('pgn', nargs='+')
    args = parser.parse_args()
    # engine -> group -> [moves, seconds, depth plies]
    stats = collections.defaultdict(lambda: collections.defaultdict(lambda: [0, 0.0, 0]))
    for path in args.pgn:
        text = open(path, errors='replace').read()
        for game in text.split('[Event ')[1:]:
            white = re.search(r'\[White "([^"]+)"\]', game)
            black = re.search(r'\[Black "([^"]+)"\]', game)
            if not white or not black or '\n\n' not in game:
                continue
            # A game set up with Black to move starts with Black's comment.
            fen = re.search(r'\[FEN "\S+ ([wb]) ', game)
            first, second = (black[1], white[1]) if fen and fen[1] == 'b' else (white[1], black[1])
            moves = COMMENT.findall(game[game.index('\n\n'):])
            for ply, (depth, seconds) in enumerate(moves):
                engine = first if ply % 2 == 0 else second
                row = stats[engine][min(ply // args.group, GROUPS - 1)]
                row[0] += 1
                row[1] += float(seconds)
                row[2] += int(depth)
    for engine, groups in stats.items():
        cells = []
        for group, (moves, seconds, depth) in sorted(groups.items()):
            first = group * args.group + 1
            span = f'{first}-{first + args.group - 1}' if group < GROUPS - 1 else f'{first}-'
            cells.append(f'{span}: {seconds / moves:.3f} s, depth {depth / moves:.1f} ({moves})')
        print(engine, '|', ' | '.join(cells))


if __name__ == '__main__':
    main()
