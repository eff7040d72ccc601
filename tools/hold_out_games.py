#!/usr/bin/env python3
"""Split a generator file into training and held-out records by whole games.

    tools/hold_out_games.py RUN.txt N TRAIN.txt HELD_OUT.txt

The last games of the file, at least N records, go to HELD_OUT.txt and the
rest to TRAIN.txt. A generator file holds games in the order they were played,
each game's records in move order, so a game starts where the game ply (from
the FEN's move number and side to move) does not rise; the cut is moved back to
such a point, and no game is split between the two files. `tarvo_trainer
convert --hold-out N --val-out VAL.bin` makes the same cut without text files. Holding out a share of a shuffled file instead lets a game's other
positions (and its result) leak into training.

RUN.txt may be compressed with xz or gzip (told by its first bytes). Nothing
is written unless both parts have records; exit status 1 when the input is
unusable, 2 for a wrong command line.
"""
import gzip
import lzma
import os
import sys

USAGE = __doc__.strip().splitlines()[2].strip()


class Refused(Exception):
    """A reason to stop, said in one line; nothing has been written."""


def open_text(path):
    with open(path, 'rb') as f:
        head = f.read(6)
    if head.startswith(b'\xfd7zXZ\x00'):
        return lzma.open(path, 'rt')
    if head.startswith(b'\x1f\x8b'):
        return gzip.open(path, 'rt')
    return open(path)


def read_lines(path):
    try:
        with open_text(path) as f:
            return f.readlines()
    except OSError as e:  # missing file, or compressed data cut short or corrupt
        raise Refused(f'cannot read {path}: {e.strerror or e}')
    except (EOFError, lzma.LZMAError, UnicodeDecodeError) as e:
        raise Refused(f'cannot read {path}: {e}')


def game_plies(path, lines):
    plies = []
    for number, line in enumerate(lines, 1):
        fields = line.split('|')
        words = fields[0].split()
        if len(fields) != 3 or len(words) != 6 or words[1] not in ('w', 'b') or not words[5].isdigit():
            raise Refused(f'{path}:{number}: not a "FEN | score | result" line: {line.strip()[:80]!r}')
        plies.append(2 * (int(words[5]) - 1) + (words[1] == 'b'))
    return plies


def split_point(path, lines, hold):
    plies = game_plies(path, lines)
    if hold >= len(lines):
        raise Refused(f'{path} has {len(lines)} records: holding out {hold} leaves none to train on')
    cut = len(lines) - hold
    while cut > 0 and plies[cut] > plies[cut - 1]:
        cut -= 1
    if cut == 0:
        raise Refused(f'{path}: the last {hold} records reach back into its first game; '
                      'hold out fewer to keep a game for training')
    return cut


def write_aside(path, lines):
    """Written under a temporary name, renamed by the caller."""
    part = path + '.part'
    with open(part, 'w') as f:
        f.writelines(lines)
    return part


def main(argv):
    if len(argv) != 5:
        print(USAGE, file=sys.stderr)
        return 2
    src, hold, train, held = argv[1], argv[2], argv[3], argv[4]
    if not hold.isdigit() or int(hold) < 1:
        print(f'hold_out_games.py: N must be a whole number of at least 1, not {hold!r}\n{USAGE}', file=sys.stderr)
        return 2
    hold = int(hold)
    parts = []
    try:
        lines = read_lines(src)
        cut = split_point(src, lines, hold)
        parts = [write_aside(train, lines[:cut]), write_aside(held, lines[cut:])]
        os.replace(parts[0], train)
        os.replace(parts[1], held)
    except Refused as e:
        print(f'hold_out_games.py: {e}; nothing written', file=sys.stderr)
        return 1
    except OSError as e:
        for part in parts:
            if os.path.exists(part):
                os.remove(part)
        print(f'hold_out_games.py: cannot write {e.filename}: {e.strerror}; nothing written', file=sys.stderr)
        return 1
    print(f'{src}: {cut} records to train, {len(lines) - cut} held out')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
