#!/usr/bin/env python3
"""tools/spsa.py against a stand-in engine and a stand-in fastchess: the
perturbed values stay inside the bounds, theta moves towards the side that
wins, a run cut short goes on from its log, an interrupt ends the match
runner the script started and nothing else of the same name, and a log is
written by one run only."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools', 'spsa.py')

# Three constants; NARROW's range (0..2) is smaller than its c_end, so every
# perturbation would leave it without the clamp.
ENGINE = textwrap.dedent('''\
    #!/bin/sh
    cat > /dev/null
    echo "id name stand-in"
    echo "WIDE, int, 100, 0, 400, 20, 0.002"
    echo "NARROW, int, 1, 0, 2, 5, 0.002"
    echo "FLAT, int, 50, 0, 100, 5, 0.002"
    ''')

# Plays no game: the "plus" side wins every game when its WIDE is the larger.
# Every call appends its arguments to calls.jsonl; FAIL_AT makes call N fail,
# SLEEP makes it wait (for the interrupt test), WAIT_FOR until that file exists.
FASTCHESS = textwrap.dedent('''\
    #!/usr/bin/env python3
    import json, os, sys, time
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'calls.jsonl'), 'a') as f:
        f.write(json.dumps({'pid': os.getpid(), 'argv': sys.argv[1:]}) + '\\n')
    n = sum(1 for _ in open(os.path.join(here, 'calls.jsonl')))
    if os.environ.get('FAIL_AT') == str(n):
        print('engine crashed'); sys.exit(1)
    if os.environ.get('SLEEP'):
        time.sleep(float(os.environ['SLEEP']))
    while os.environ.get('WAIT_FOR') and not os.path.exists(os.environ['WAIT_FOR']):
        time.sleep(0.02)
    a = sys.argv[1:]
    rounds = int(a[a.index('-rounds') + 1])
    sides, current = {}, None
    for x in a:
        if x.startswith('name='): current = x[5:]; sides[current] = {}
        elif x.startswith('option.') and current: k, v = x[7:].split('='); sides[current][k] = int(v)
        elif x == '-each': current = None
    games = 2 * rounds
    plus_wins = sides['plus']['WIDE'] > sides['minus']['WIDE']
    w, l = (games, 0) if plus_wins else (0, games)
    print(f'Games: {games}, Wins: {w}, Losses: {l}, Draws: 0, Points: {w}.0')
    ''')

BOUNDS = {'WIDE': (0, 400), 'NARROW': (0, 2), 'FLAT': (0, 100)}


class Spsa(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.engine = self.write('engine', ENGINE)
        self.fastchess = self.write('fastchess', FASTCHESS)
        self.book = self.write('book.epd', '4k3/8/8/8/8/8/8/4K2R w K - 0 1\n')
        self.log = self.path('run.jsonl')

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, text):
        p = self.path(name)
        with open(p, 'w') as f:
            f.write(text)
        os.chmod(p, 0o755)
        return p

    def args(self, iterations):
        return [sys.executable, SCRIPT, '--engine', self.engine, '--fastchess', self.fastchess, '--log', self.log,
                '--book', self.book, '--iterations', str(iterations), '--pairs', '4', '--concurrency', '2']

    def run_spsa(self, iterations, *extra, **env):
        return subprocess.run(self.args(iterations) + list(extra), capture_output=True, text=True,
                              env={**os.environ, **env})

    def calls(self):
        if not os.path.exists(self.path('calls.jsonl')):
            return []
        with open(self.path('calls.jsonl')) as f:
            return [json.loads(line) for line in f]

    def wait_for_calls(self, n):
        """Until n stand-in matches have started (or 20 s have passed)."""
        deadline = time.time() + 20
        while len(self.calls()) < n and time.time() < deadline:
            time.sleep(0.05)

    def rows(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f][1:]

    def test_values_stay_in_bounds_and_theta_follows_the_winner(self):
        r = self.run_spsa(80)
        self.assertEqual(r.returncode, 0, r.stderr)
        for call in self.calls():
            for arg in call['argv']:
                if arg.startswith('option.') and arg.split('=')[0][7:] in BOUNDS:
                    name, value = arg[7:].split('=')
                    lo, hi = BOUNDS[name]
                    self.assertTrue(lo <= int(value) <= hi, arg)
        rows = self.rows()
        # 80 pairs in batches of four: k counts the pairs.
        self.assertEqual([row['k'] for row in rows], list(range(4, 81, 4)))
        # Only WIDE decides the games, so it climbs on every iteration.
        wide = [row['theta'][0] for row in rows]
        self.assertTrue(all(b > a for a, b in zip([100.0] + wide, wide)), wide)
        self.assertIn('WIDE', r.stdout)

    def test_r_end_sets_every_step_and_is_kept_by_the_log(self):
        r = self.run_spsa(8)
        self.assertEqual(r.returncode, 0, r.stderr)
        default_move = self.rows()[0]['theta'][0] - 100
        os.remove(self.log)
        # The stand-in's fourth match fails: one batch, then the run stops.
        r = self.run_spsa(8, '--r-end', '0.02', FAIL_AT='4')
        self.assertEqual(r.returncode, 1)
        with open(self.log) as f:
            header = json.loads(f.readline())
        self.assertEqual({p['r_end'] for p in header['params']}, {0.02})
        # The same games (WIDE decides them all): ten times the engine's 0.002, ten times the move.
        self.assertAlmostEqual(self.rows()[0]['theta'][0] - 100, 10 * default_move)
        # Resumed without the option, the run keeps the rate its log began with.
        r = self.run_spsa(8)
        self.assertEqual(r.returncode, 0, r.stderr)
        first, second = self.rows()
        self.assertGreater(second['theta'][0] - first['theta'][0], 5 * default_move)
        for bad in ('0', '-1', '2'):
            r = self.run_spsa(8, '--r-end', bad)
            self.assertEqual(r.returncode, 2)
            self.assertIn('--r-end must lie in (0, 1]', r.stderr)

    def test_a_run_cut_short_goes_on_from_its_log(self):
        r = self.run_spsa(22, FAIL_AT='4')
        self.assertEqual(r.returncode, 1)
        self.assertIn('fastchess ended with code 1', r.stderr)
        self.assertEqual(len(self.rows()), 3)
        theta3 = self.rows()[-1]['theta']
        # Half a line, as a run killed while writing leaves it.
        with open(self.log, 'a') as f:
            f.write('{"k": 4, "pai')
        r = self.run_spsa(22)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('starting after 12 pairs', r.stdout)
        # The last batch is cut to the pairs left.
        self.assertEqual([row['k'] for row in self.rows()], [4, 8, 12, 16, 20, 22])
        self.assertEqual(self.rows()[-1]['pairs'], 2)
        self.assertEqual(len(self.calls()), 4 + 3)
        self.assertGreater(self.rows()[3]['theta'][0], theta3[0])

    def test_an_interrupt_ends_its_own_runner_only(self):
        # A process of the same name that the script did not start.
        decoy = subprocess.Popen([self.fastchess], env={**os.environ, 'SLEEP': '60'})
        self.addCleanup(decoy.kill)
        spsa = subprocess.Popen(self.args(5), env={**os.environ, 'SLEEP': '60'}, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.wait_for_calls(2)
        child = [c['pid'] for c in self.calls() if c['pid'] != decoy.pid]
        self.assertEqual(len(child), 1)
        spsa.send_signal(signal.SIGTERM)
        _, err = spsa.communicate(timeout=20)
        self.assertEqual(spsa.returncode, 130, err)
        self.assertIn('run again with the same --log', err)
        # Reaped once the script is gone, which a loaded machine may take a while to get to.
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                os.kill(child[0], 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        with self.assertRaises(ProcessLookupError):
            os.kill(child[0], 0)
        self.assertIsNone(decoy.poll(), 'the decoy was ended too')

    def start_sleeping(self, **popen):
        """A run held in its first match, once that match has started."""
        spsa = subprocess.Popen(self.args(5), env={**os.environ, 'SLEEP': '60'}, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, **popen)
        self.addCleanup(lambda: spsa.poll() is None and (spsa.kill(), spsa.wait()))
        self.wait_for_calls(1)
        self.assertEqual(len(self.calls()), 1)
        return spsa

    def test_a_second_run_on_a_live_log_is_refused(self):
        first = self.start_sleeping()
        with open(self.log) as f:
            before = f.read()
        r = self.run_spsa(5)
        self.assertEqual(r.returncode, 1)
        self.assertIn('in use by another run', r.stderr)
        with open(self.log) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(len(self.calls()), 1, 'the refused run played')
        # Reading the log beside the run is allowed and leaves it as it is.
        r = subprocess.run([sys.executable, SCRIPT, '--print', self.log], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('0 of 5 game pairs', r.stdout)
        first.send_signal(signal.SIGTERM)
        first.communicate(timeout=20)

    def test_a_run_whose_log_was_moved_writes_to_the_moved_file(self):
        go = self.path('go')
        spsa = subprocess.Popen(self.args(8), env={**os.environ, 'WAIT_FOR': go}, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.wait_for_calls(1)
        moved = self.path('moved.jsonl')
        os.rename(self.log, moved)
        open(go, 'w').close()
        _, err = spsa.communicate(timeout=20)
        self.assertEqual(spsa.returncode, 0, err)
        # Nothing under the old name, where a new run may have started.
        self.assertFalse(os.path.exists(self.log))
        with open(moved) as f:
            self.assertEqual([json.loads(line).get('k') for line in f], [None, 4, 8])

    def test_a_run_under_nohup_outlives_a_hangup(self):
        spsa = self.start_sleeping(preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        spsa.send_signal(signal.SIGHUP)
        time.sleep(0.5)
        self.assertIsNone(spsa.poll(), 'a hangup ended a run started with SIGHUP ignored')
        spsa.send_signal(signal.SIGTERM)
        _, err = spsa.communicate(timeout=20)
        self.assertEqual(spsa.returncode, 130, err)

    def test_a_normal_build_is_refused(self):
        self.write('engine', '#!/bin/sh\ncat > /dev/null\necho "info string no tunable parameters"\n')
        r = self.run_spsa(3)
        self.assertEqual(r.returncode, 1)
        self.assertIn('is it a tuning build', r.stderr)
        self.assertFalse(os.path.exists(self.log))


if __name__ == '__main__':
    unittest.main()
