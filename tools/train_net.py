#!/usr/bin/env python3
"""Train a network from data files in one command.

    tools/train_net.py [--out-dir RUN] [--hold-out N] [--hold-out-from each|last|FILE,...]
                       [--seed S] [--trainer T] [--verify-lambda X] FILE... [-- TRAIN-OPTIONS...]

FILE: generator files (text lines or viri games) or PGN games, plain, .xz
or .gz; with viri files N counts the positions the generator's filter keeps,
as it does for text. The steps, each
printed before it runs, all files in RUN (default: run):

  1. hold-out + convert: the last whole games of each file (of the last
     file alone with --hold-out-from last), at least N records (default
     8000), to RUN/val.bin in file order; the rest to
     RUN/train.bin, deduplicated and shuffled with seed S (default 1);
  2. train --data RUN/train.bin --val-data RUN/val.bin --out-dir RUN, with
     TRAIN-OPTIONS as given (e.g. --epochs 16 --batch 4096 --mirror --qat);
  3. export the last epoch's checkpoint to RUN/net.nnue;
  4. verify RUN/net.nnue on every held-out position, its loss at
     --verify-lambda (default 0.75, the fixed yardstick of nets/README.md).

A step that fails stops the run with its exit status; nothing after it runs.
Exit status 2 for a wrong command line.
"""
import argparse
import csv
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TRAINER = os.path.join(HERE, '..', 'build', 'tools', 'train', 'tarvo_trainer')


class StepFailed(Exception):
    """A step that did not succeed; the steps after it are not run."""


def run(name, command):
    print(f'== {name}: {" ".join(command)}', flush=True)
    status = subprocess.call(command)
    if status != 0:
        raise StepFailed(f'{name} failed (exit status {status}); later steps not run')


def last_epoch(out_dir):
    epochs = [int(m.group(1)) for f in os.listdir(out_dir) if (m := re.fullmatch(r'epoch-(\d+)\.ckpt', f))]
    if not epochs:
        raise StepFailed(f'train wrote no checkpoint to {out_dir}')
    return max(epochs)


def parse(argv):
    own, train = (argv[:argv.index('--')], argv[argv.index('--') + 1:]) if '--' in argv else (argv, [])
    p = argparse.ArgumentParser(prog='train_net.py', description=__doc__.split('\n\n')[0])
    p.add_argument('files', nargs='+', metavar='FILE')
    p.add_argument('--out-dir', default='run')
    p.add_argument('--hold-out', type=int, default=8000, metavar='N')
    p.add_argument('--hold-out-from', default='each', metavar='each|last|FILE,...')
    p.add_argument('--seed', type=int, default=1, metavar='S')
    p.add_argument('--trainer', default=DEFAULT_TRAINER, metavar='T')
    p.add_argument('--verify-lambda', default='0.75', metavar='X')
    args = p.parse_args(own)
    if args.hold_out < 1:
        p.error('--hold-out must be at least 1')
    for option in ('--data', '--val-data', '--val-fraction', '--out-dir'):
        if any(word == option or word.startswith(option + '=') for word in train):
            p.error(f'{option} is set by this script, not a train option to pass')
    return args, train


def main(argv):
    args, train = parse(argv)
    t = args.trainer
    out = args.out_dir
    os.makedirs(out, exist_ok=True)
    train_bin, val_bin, net = (os.path.join(out, name) for name in ('train.bin', 'val.bin', 'net.nnue'))
    try:
        run('hold-out + convert', [t, 'convert', *args.files, '--out', train_bin, '--dedup', '--shuffle',
                                   '--seed', str(args.seed), '--hold-out', str(args.hold_out), '--hold-out-from', args.hold_out_from,
                                   '--val-out', val_bin])
        run('train', [t, 'train', '--data', train_bin, '--val-data', val_bin, '--out-dir', out, *train])
        epoch = last_epoch(out)
        run('export', [t, 'export', '--checkpoint', os.path.join(out, f'epoch-{epoch}.ckpt'), '--out', net])
        held = os.path.getsize(val_bin) // 32
        run('verify', [t, 'verify', '--image', net, '--data', val_bin, '--limit', str(held),
                       '--lambda', args.verify_lambda])
    except StepFailed as e:
        print(f'train_net.py: {e}', file=sys.stderr)
        return 1
    except OSError as e:
        print(f'train_net.py: {e}', file=sys.stderr)
        return 1
    summary = f'== done: {net} from epoch {epoch}'
    loss_csv = os.path.join(out, 'loss.csv')
    if os.path.exists(loss_csv):
        with open(loss_csv) as f:
            last = list(csv.DictReader(f))[-1]
        summary += f', train loss {float(last["train_loss"]):.6f}, held-out {float(last["val_loss"]):.6f}'
    print(f'{summary} ({held} held-out positions)')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
