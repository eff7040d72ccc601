#!/usr/bin/env python3
"""SPSA tuning of the search constants, with fastchess playing the games.

    tools/spsa.py --engine TUNING_BUILD --fastchess FASTCHESS --log RUN.jsonl
                  [--iterations N] [--pairs P] [--tc 3+0.03] [--concurrency C]
                  [--book EPD] [--hash MB] [--cores LIST] [--only REGEX]
                  [--exclude REGEX] [--seed S] [--r-end R]

The tuning build (make EXE=... TUNE=1) lists its constants with the `spsa`
command: name, int, value, min, max, c_end, r_end. Every iteration k draws a
sign for each constant, builds theta + c_k * sign and theta - c_k * sign
(rounded, inside the constant's bounds), plays P game pairs between the two
(each opening with both colours) and moves theta by
r_k * c_k * (wins - losses) * sign. As on OpenBench, an iteration is one game
pair: k counts the pairs played, --iterations is the run's length in pairs,
and a batch of P pairs steps theta once by its summed result. The schedule
is the usual one: c_k = c / (k + 1)^0.101 and a_k = a / (A + k + 1)^0.602,
with A a tenth of the iterations and c, a chosen so that the last iteration
uses the constant's c_end and r_end (r_k = a_k / c_k^2). --r-end gives
every constant another r_end: the engine's suits a run of tens of thousands
of pairs, and a run of a few thousand needs a larger one to move at all.

Every iteration is a line of JSON in the log; a run started again with the
same log goes on from its last line (the log's first line holds the
settings and starting values, which then win over the command line's, but
for --iterations, --concurrency and --cores, which may change between runs).
The final values are printed at the end, and `--print LOG` prints the
values of a log's last line without playing.

The log is held open and locked while a run lasts, so that a second run on
it is refused. Only the fastchess processes this script starts are ended (by
their process group, on an interrupt or at an error); nothing is killed by
name. A hangup ignored when the script starts (nohup) stays ignored.
"""

import argparse
import fcntl
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile

ALPHA = 0.602
GAMMA = 0.101
A_RATIO = 0.1

RESULT_LINE = re.compile(r"Games:\s*(\d+),\s*Wins:\s*(\d+),\s*Losses:\s*(\d+),\s*Draws:\s*(\d+)")


class Failure(Exception):
    pass


def read_params(engine):
    """The tuning build's constants, as dicts in the order it lists them."""
    try:
        out = subprocess.run([engine], input="spsa\nquit\n", capture_output=True, text=True, timeout=60).stdout
    except OSError as e:
        raise Failure(f"cannot run {engine}: {e.strerror}")
    params = []
    for line in out.splitlines():
        fields = [f.strip() for f in line.split(",")]
        if len(fields) != 7 or fields[1] != "int":
            continue
        name, _, value, lo, hi, c_end, r_end = fields
        params.append({"name": name, "start": int(value), "min": int(lo), "max": int(hi),
                       "c_end": float(c_end), "r_end": float(r_end)})
    if not params:
        raise Failure(f"{engine} lists no tunable constants: is it a tuning build (make EXE=... TUNE=1)?")
    return params


def schedule(param, iterations):
    """The constants c and a of the parameter's schedule over a run."""
    big_a = A_RATIO * iterations
    c = param["c_end"] * iterations**GAMMA
    a_end = param["r_end"] * param["c_end"] ** 2
    a = a_end * (big_a + iterations) ** ALPHA
    return c, a, big_a


def step_sizes(param, k, iterations):
    """c_k and r_k for iteration k (0-based)."""
    c, a, big_a = schedule(param, iterations)
    c_k = c / (k + 1) ** GAMMA
    a_k = a / (big_a + k + 1) ** ALPHA
    return c_k, a_k / c_k**2


def clamp(x, lo, hi):
    return max(lo, min(hi, x))


def perturbed(params, theta, signs, c_ks):
    """The two sides' integer values, each inside its constant's bounds."""
    plus, minus = {}, {}
    for p, t, s, c_k in zip(params, theta, signs, c_ks):
        plus[p["name"]] = int(round(clamp(t + c_k * s, p["min"], p["max"])))
        minus[p["name"]] = int(round(clamp(t - c_k * s, p["min"], p["max"])))
    return plus, minus


class Runner:
    """Starts fastchess and ends only what it started."""

    def __init__(self):
        self.proc = None

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.proc = None

    def play(self, args, plus, minus, pairs, seed, workdir):
        def engine(name, values):
            return ["-engine", f"cmd={args.engine}", f"name={name}"] + [f"option.{k}={v}" for k, v in values.items()]

        cmd = [args.fastchess] + engine("plus", plus) + engine("minus", minus)
        cmd += ["-each", f"tc={args.tc}", "option.Threads=1", f"option.Hash={args.hash}", "proto=uci",
                "-openings", f"file={args.book}", "format=epd", "order=random", "-srand", str(seed),
                "-repeat", "-games", "2", "-rounds", str(pairs), "-concurrency", str(args.concurrency),
                "-recover"]
        if args.cores:
            cmd += ["-use-affinity", args.cores]
        # fastchess leaves its config.json in the directory it runs in.
        self.proc = subprocess.Popen(cmd, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, start_new_session=True)
        out, _ = self.proc.communicate()
        code = self.proc.returncode
        self.proc = None
        found = RESULT_LINE.findall(out)
        if code != 0 or not found:
            tail = "\n".join(out.splitlines()[-15:])
            raise Failure(f"fastchess ended with code {code} and no result:\n{tail}")
        games, wins, losses, draws = map(int, found[-1])
        if games != 2 * pairs:
            raise Failure(f"fastchess played {games} games, not {2 * pairs}")
        # The first engine named is "plus": the counts are its own.
        return wins, losses, draws


def parse_log(path, text):
    """The log's settings and batches, and whether a half-written last line was dropped."""
    header, rows, broken = None, [], False
    for n, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line:
            continue
        try:
            row = json.loads(line)
        except json.JSONDecodeError:
            # A run cut short while writing leaves half a last line.
            print(f"{path}:{n}: an unfinished line, dropped", file=sys.stderr)
            broken = True
            continue
        if header is None:
            header = row
        else:
            rows.append(row)
    if header is None or "params" not in header:
        raise Failure(f"{path} is no SPSA log (its first line holds no settings)")
    return header, rows, broken


def read_log(path):
    """Reads a log without touching it: safe beside the run that writes it."""
    if not os.path.isfile(path):
        raise Failure(f"no log at {path}")
    with open(path) as f:
        header, rows, _ = parse_log(path, f.read())
    return header, rows


class Log:
    """The run's log, held open and locked while the run lasts: a second run
    on the same file is refused instead of interleaving its batches, and a
    run whose file was moved away goes on writing to the moved file."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "a+")
        try:
            fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self.file.close()
            raise Failure(f"{path} is in use by another run") from None

    def read(self):
        self.file.seek(0)
        text = self.file.read()
        if not text.strip():
            return None, []
        header, rows, broken = parse_log(self.path, text)
        if broken:
            # Written anew without the broken line, so that the next line does
            # not run on from it.
            self.file.truncate(0)
            for row in [header] + rows:
                self.file.write(json.dumps(row) + "\n")
            self.sync()
        return header, rows

    def append(self, row):
        self.file.write(json.dumps(row) + "\n")
        self.sync()

    def sync(self):
        self.file.flush()
        os.fsync(self.file.fileno())

    def close(self):
        self.file.close()

    def discard_if_empty(self):
        """Closes the log, removing it if nothing was written: a run refused
        before its first line leaves no empty log behind."""
        if os.fstat(self.file.fileno()).st_size == 0:
            os.remove(self.path)
        self.close()


def latest(header, rows):
    """The log's game pairs played and its latest theta."""
    theta = rows[-1]["theta"] if rows else [float(p["start"]) for p in header["params"]]
    return sum(r["pairs"] for r in rows), theta


def print_values(params, theta, out=sys.stdout):
    for p, t in zip(params, theta):
        print(f"{p['name']:<28} {p['start']:>6} -> {int(round(t)):>6}   ({t:.2f})", file=out)


def setup(args, log):
    """The log's settings (written first when the log is new) and its batches."""
    header, rows = log.read()
    if header is None:
        params = read_params(args.engine)
        if args.only:
            params = [p for p in params if re.search(args.only, p["name"])]
        if args.exclude:
            params = [p for p in params if not re.search(args.exclude, p["name"])]
        if not params:
            raise Failure("--only / --exclude leave no constant to tune")
        if args.r_end is not None:
            for p in params:
                p["r_end"] = args.r_end
        header = {"params": params, "pairs": args.pairs, "tc": args.tc, "hash": args.hash,
                  "book": args.book, "seed": args.seed, "iterations": args.iterations}
        log.append(header)
    else:
        known = {p["name"] for p in read_params(args.engine)}
        missing = [p["name"] for p in header["params"] if p["name"] not in known]
        if missing:
            raise Failure(f"{args.engine} lacks constants the log tunes: {', '.join(missing)}")
        args.tc, args.hash, args.book, args.pairs = header["tc"], header["hash"], header["book"], header["pairs"]
    return header, rows


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--engine", help="the tuning build")
    ap.add_argument("--fastchess", default="fastchess")
    ap.add_argument("--log", help="the run's log: written as it goes, read to go on")
    ap.add_argument("--iterations", type=int, default=2000, help="game pairs the run plays")
    ap.add_argument("--pairs", type=int, default=8, help="game pairs per batch (one step of theta)")
    ap.add_argument("--tc", default="3+0.03")
    ap.add_argument("--concurrency", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    ap.add_argument("--cores", default="", help="fastchess -use-affinity list, e.g. 0-9")
    ap.add_argument("--book", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                   "../../shared/books/UHO_4060_v3.epd"))
    ap.add_argument("--hash", type=int, default=8)
    ap.add_argument("--only", default="", help="tune only the constants whose names match")
    ap.add_argument("--exclude", default="", help="leave out the constants whose names match")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--r-end", type=float, help="every constant's r_end (the engine's by default)")
    ap.add_argument("--print", metavar="LOG", help="print a log's latest values and stop")
    args = ap.parse_args(argv)

    if args.print:
        header, rows = read_log(args.print)
        played, theta = latest(header, rows)
        print(f"{played} of {header['iterations']} game pairs, in {len(rows)} batches")
        print_values(header["params"], theta)
        return 0

    if not args.engine or not args.log:
        ap.error("--engine and --log are needed")
    if args.iterations < 1 or args.pairs < 1 or args.concurrency < 1:
        ap.error("--iterations, --pairs and --concurrency must be positive")
    if args.r_end is not None and not 0 < args.r_end <= 1:
        ap.error("--r-end must lie in (0, 1]")
    args.engine = os.path.abspath(args.engine)
    args.book = os.path.abspath(args.book)
    if not os.path.isfile(args.book):
        ap.error(f"no opening book at {args.book}")

    log = Log(args.log)
    try:
        header, rows = setup(args, log)
    except Failure:
        log.discard_if_empty()
        raise
    params = header["params"]
    iterations = header["iterations"]
    if args.iterations != iterations:
        print(f"the log's schedule is for {iterations} game pairs; keeping it", file=sys.stderr)
    k, theta = latest(header, rows)
    rng = random.Random(header["seed"] * 1_000_003 + len(rows))

    runner = Runner()

    # The runner is ended on the way out, below.
    def interrupted(signum, _frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    # Started under nohup, a run is meant to outlive the terminal.
    if signal.getsignal(signal.SIGHUP) != signal.SIG_IGN:
        signal.signal(signal.SIGHUP, interrupted)
    print(f"{len(params)} constants, {iterations} game pairs in batches of {args.pairs} at {args.tc}; "
          f"starting after {k} pairs", flush=True)
    with tempfile.TemporaryDirectory(prefix="tarvo-spsa-") as workdir:
        try:
            while k < iterations:
                pairs = min(args.pairs, iterations - k)
                signs = [rng.choice((-1, 1)) for _ in params]
                sizes = [step_sizes(p, k, iterations) for p in params]
                c_ks = [c for c, _ in sizes]
                plus, minus = perturbed(params, theta, signs, c_ks)
                seed = header["seed"] * 1_000_000 + k
                wins, losses, draws = runner.play(args, plus, minus, pairs, seed, workdir)
                for i, (p, (c_k, r_k)) in enumerate(zip(params, sizes)):
                    theta[i] = clamp(theta[i] + r_k * c_k * (wins - losses) * signs[i], p["min"], p["max"])
                k += pairs
                log.append({"k": k, "pairs": pairs, "wins": wins, "losses": losses,
                            "draws": draws, "signs": signs, "theta": theta})
                print(f"pairs {k}/{iterations}: +{wins} -{losses} ={draws}", flush=True)
        except KeyboardInterrupt:
            print("interrupted; run again with the same --log to go on", file=sys.stderr)
            return 130
        finally:
            runner.stop()
            log.close()
    print_values(params, theta)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"spsa.py: {e}", file=sys.stderr)
        sys.exit(1)
