#!/usr/bin/env python3
"""Split a generator file into training and held-out records by whole games.

    tools/hold_out_games.py RUN.txt N TRAIN.txt HELD_OUT.txt
    tools/hold_out_games.py RUN.vf N TRAIN.vf HELD_OUT.vf

The last games of the file, at least N records, go to HELD_OUT.txt and the
rest to TRAIN.txt. A generator file holds games in the order they were played,
each game's records in move order, so a game starts where the game ply (from
the FEN's move number and side to move) does not rise; the cut is moved back to
such a point, and no game is split between the two files. `tarvo_trainer
convert --hold-out N --val-out VAL.bin` makes the same cut without text files. Holding out a share of a shuffled file instead lets a game's other
positions (and its result) leak into training.

A viri file (whole games from `tarvo datagen format viri`; told by its name,
.vf, or by its first bytes) is split between games as well, but N counts
plies, not kept positions: telling which positions the generator's filter
keeps takes a move generator, which `tarvo_trainer convert --hold-out`
has. The parts are viri files again.

RUN may be compressed with xz or gzip (told by its first bytes). Nothing
is written unless both parts have records; exit status 1 when the input is
unusable, 2 for a wrong command line.
"""
import gzip
import io
import lzma
import os
import sys

USAGE = __doc__.strip().splitlines()[2].strip()


class Refused(Exception):
    """A reason to stop, said in one line; nothing has been written."""


VIRI_BOARD_BYTES = 32
VIRI_PLY_BYTES = 4
VIRI_END = bytes(VIRI_PLY_BYTES)


def open_bytes(path):
    with open(path, 'rb') as f:
        head = f.read(6)
    if head.startswith(b'\xfd7zXZ\x00'):
        return lzma.open(path, 'rb')
    if head.startswith(b'\x1f\x8b'):
        return gzip.open(path, 'rb')
    return open(path, 'rb')


def open_text(path):
    return io.TextIOWrapper(open_bytes(path))


def read_bytes(path):
    try:
        with open_bytes(path) as f:
            return f.read()
    except OSError as e:
        raise Refused(f'cannot read {path}: {e.strerror or e}')
    except (EOFError, lzma.LZMAError) as e:
        raise Refused(f'cannot read {path}: {e}')


def is_viri(path, data):
    name = path[:-3] if path.endswith(('.xz', '.gz')) else path
    if name.endswith('.vf'):
        return True
    if name.endswith(('.txt', '.pgn')):
        return False
    # A byte no data line holds: a zero, another control character, or one above 127.
    return any(b >= 128 or (b < 32 and b not in b'\t\n\r') for b in data[:VIRI_BOARD_BYTES])


def viri_games(path, data):
    """(start, end, plies) of each game, by the framing alone."""
    games, at = [], 0
    while at < len(data):
        start, at, plies = at, at + VIRI_BOARD_BYTES, 0
        while True:
            if at + VIRI_PLY_BYTES > len(data):
                raise Refused(f'{path}: the data ends inside a game at byte {len(data)} '
                              f'(after {len(games)} whole games)')
            ply = data[at:at + VIRI_PLY_BYTES]
            at += VIRI_PLY_BYTES
            if ply == VIRI_END:
                break
            plies += 1
        games.append((start, at, plies))
    return games


def viri_split_point(path, data, hold):
    games = viri_games(path, data)
    total = sum(g[2] for g in games)
    if hold >= total:
        raise Refused(f'{path} has {total} plies: holding out {hold} leaves none to train on')
    held, first = 0, len(games)
    while held < hold:
        first -= 1
        held += games[first][2]
    if first == 0:
        raise Refused(f'{path}: the last {hold} plies reach back into its first game; '
                      'hold out fewer to keep a game for training')
    return games[first][0], total - held, held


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


def write_bytes_aside(path, data):
    part = path + '.part'
    with open(part, 'wb') as f:
        f.write(data)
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
        data = read_bytes(src)
        if is_viri(src, data):
            cut, kept, out = viri_split_point(src, data, hold)
            parts = [write_bytes_aside(train, data[:cut]), write_bytes_aside(held, data[cut:])]
            summary = f'{src}: {kept} plies to train, {out} held out'
        else:
            try:
                lines = io.TextIOWrapper(io.BytesIO(data)).readlines()
            except UnicodeDecodeError as e:
                raise Refused(f'cannot read {src}: {e}')
            cut = split_point(src, lines, hold)
            parts = [write_aside(train, lines[:cut]), write_aside(held, lines[cut:])]
            summary = f'{src}: {cut} records to train, {len(lines) - cut} held out'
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
    print(summary)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
