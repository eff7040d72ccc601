#!/usr/bin/env python3
"""Split a generator file into training and held-out records by whole games.

    tools/hold_out_games.py RUN.txt N TRAIN.txt HELD_OUT.txt

The last games of the file, at least N records, go to HELD_OUT.txt and the
rest to TRAIN.txt. A generator file holds games in the order they were played,
each game's records in move order, so a game starts where the full-move number
falls; the cut is moved back to such a point, and no game is split between the
two files. Holding out a share of a shuffled file instead lets a game's other
positions (and its result) leak into training.
"""
import sys


def full_move(line):
    return int(line.split('|')[0].split()[5])


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    src, hold, train, held = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(src) as f:
        lines = f.readlines()
    cut = max(1, len(lines) - hold)
    while cut > 0 and cut < len(lines) and full_move(lines[cut]) >= full_move(lines[cut - 1]):
        cut -= 1
    with open(train, 'w') as f:
        f.writelines(lines[:cut])
    with open(held, 'w') as f:
        f.writelines(lines[cut:])
    print(f'{src}: {cut} records to train, {len(lines) - cut} held out')


if __name__ == '__main__':
    main()
