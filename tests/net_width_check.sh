#!/bin/sh
# net_width_check.sh TARVO TARVO_WIDE TRAINER WORK_DIR NARROW_NODES GEN2_NODES:
# networks of both widths switched by EvalFile in one process give the bench
# counts of fresh processes, and a wide network built in gives that of the
# same network loaded.
# The wide network is gen2 widened (tarvo_trainer widen), which evaluates as
# gen2 does, so its count is gen2's; TARVO_WIDE has it built in.
tarvo=$1 wide=$2 trainer=$3 work=$4 narrow_nodes=$5 gen2_nodes=$6
failures=0
rm -rf "$work" && mkdir -p "$work" || exit 1
gen2wide=$work/gen2-wide.nnue
"$trainer" widen "$(dirname "$0")/../nets/gen2.nnue" --out "$gen2wide" > /dev/null || exit 1
eval_file() { echo "setoption name EvalFile value $1"; }
# The node counts of every bench a run prints, each followed by a space.
counts() { "$@" quit 2> /dev/null | sed -n 's/^\([0-9]*\) nodes [0-9]* nps$/\1/p' | tr '\n' ' '; }
expect() {  # expect WHAT GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok: $1: $2"; else echo "FAIL: $1: $2, not $3"; failures=$((failures + 1)); fi
}

# The narrow count of a fresh process is checked by Bench.NodeCountIsTheRecordedOne.
fresh_wide=$(counts "$tarvo" "$(eval_file "$gen2wide")" bench)
expect "fresh, 512 as EvalFile" "$fresh_wide" "$gen2_nodes "
expect "256 -> 512 -> 256 in one process" \
  "$(counts "$tarvo" isready bench "$(eval_file "$gen2wide")" bench "$(eval_file '<internal>')" bench)" \
  "$narrow_nodes $fresh_wide$narrow_nodes "
expect "fresh, 512 built in" "$(counts "$wide" isready bench)" "$gen2_nodes "
expect "the built-in width is named" "$("$wide" "$(eval_file '<internal>')" quit 2> /dev/null)" \
  "info string EvalFile: using the built-in network (512 hidden units)"
rm -rf "$work"
exit $failures
