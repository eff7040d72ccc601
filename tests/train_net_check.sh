#!/bin/sh
# train_net_check.sh PYTHON SOURCE_DIR TRAINER WORK_DIR: tools/train_net.py
# runs the whole pipeline on a small synthetic set (two files, one of them
# xz when the trainer reads xz) and leaves a verified image; a step that
# fails stops it with status 1.
python=$1 src=$2 trainer=$3 work=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
"$trainer" synth --out a.txt --positions 3000 --seed 5 > /dev/null || exit 1
"$trainer" synth --out b.txt --positions 2000 --seed 6 > /dev/null || exit 1
second=b.txt
if command -v xz > /dev/null && xz -k b.txt && "$trainer" convert b.txt.xz --out probe.bin > /dev/null 2>&1; then
  second=b.txt.xz
fi
"$python" "$src/tools/train_net.py" --trainer "$trainer" --out-dir run --hold-out 300 a.txt $second \
  -- --epochs 2 --batch 256 --threads 2 --quiet --mirror --qat > log.txt 2>&1 || fail "the pipeline failed: $(cat log.txt)"
for f in train.bin val.bin epoch-2.ckpt loss.csv net.nnue; do
  [ -s "run/$f" ] || fail "run/$f missing"
done
grep -q '^mismatches: 0$' log.txt || fail "verify found mismatches: $(cat log.txt)"
grep -q '^== done: run/net.nnue from epoch 2, train loss ' log.txt || fail "no summary: $(tail -n 3 log.txt)"
for step in 'hold-out + convert' train export verify; do
  grep -q "^== $step: " log.txt || fail "step '$step' not shown"
done
# A failing step stops the run: nothing to train on.
"$python" "$src/tools/train_net.py" --trainer "$trainer" --out-dir run2 --hold-out 300 missing.txt > log2.txt 2>&1
[ $? -eq 1 ] || fail "a missing file did not end the run with status 1"
grep -q "hold-out + convert failed (exit status 1); later steps not run" log2.txt || fail "$(cat log2.txt)"
grep -q "^== train" log2.txt && fail "train ran after convert failed"
# Options the script sets itself are refused.
"$python" "$src/tools/train_net.py" --trainer "$trainer" a.txt -- --data x.bin > log3.txt 2>&1
[ $? -eq 2 ] || fail "--data among the train options was not refused with status 2"
cd / && rm -rf "$work"
exit $failures
