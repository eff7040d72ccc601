#!/bin/sh
# The tuning build's check: tune_check.sh TUNE_BINARY NORMAL_BINARY BENCH_NODES
#  - the normal build exposes no parameter, the tuning build all of them, as
#    SPSA input lines and as UCI spin options;
#  - with its defaults the tuning build searches exactly as the normal one;
#  - a value set through setoption reaches the search (the bench count moves);
#  - a value out of range is clamped, one that is no number refused, both
#    answered; names match in any letter case.
tune=$1 normal=$2 recorded=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
nodes() { "$@" 2> /dev/null | tail -n 1 | cut -d ' ' -f 1; }
value_of() {  # value_of NAME SETOPTION-LINES...
  name=$1; shift
  "$tune" "$@" spsa quit 2> /dev/null | grep "^$name, " | cut -d ',' -f 3 | tr -d ' '
}

"$normal" spsa quit | grep -q "no tunable parameters" || fail "the normal build lists parameters"
lines=$("$tune" spsa quit | grep -c ', int, ')
[ "$lines" -ge 20 ] || fail "only $lines SPSA lines"
"$tune" spsa quit | grep -qx "RFP_MARGIN, int, 66, 20, 200, 8, 0.002" || fail "RFP_MARGIN line: $("$tune" spsa quit | grep RFP_MARGIN)"
"$tune" uci quit | grep -qx "option name RFP_MARGIN type spin default 66 min 20 max 200" || fail "no RFP_MARGIN option"
"$normal" uci quit | grep -q "RFP_MARGIN" && fail "the normal build offers RFP_MARGIN"

base=$(nodes "$tune" bench)
[ "$base" = "$recorded" ] || fail "tuning build's default bench $base, normal build's $recorded"
echo "default bench: $base nodes"

for setting in RFP_MARGIN:150 LMR_QUIET_DIVISOR:300 NULL_MOVE_BASE_REDUCTION:3 HISTORY_BONUS_MAX:800 LMR_NOISY_BASE:-20; do
  name=${setting%%:*} value=${setting#*:}
  got=$(nodes "$tune" "setoption name $name value $value" bench quit)
  echo "$name $value: $got nodes"
  [ -n "$got" ] && [ "$got" != "$base" ] || fail "$name $value did not change the search ($got)"
  [ "$(value_of "$name" "setoption name $name value $value")" = "$value" ] || fail "$name not set to $value"
done

[ "$(value_of RFP_MARGIN 'setoption name RFP_MARGIN value 100000')" = 200 ] || fail "RFP_MARGIN not clamped to 200"
[ "$(value_of RFP_MARGIN 'setoption name RFP_MARGIN value -5')" = 20 ] || fail "RFP_MARGIN not clamped to 20"
[ "$(value_of RFP_MARGIN 'setoption name RFP_MARGIN value abc')" = 66 ] || fail "a refused value changed RFP_MARGIN"
"$tune" "setoption name RFP_MARGIN value abc" quit | grep -qx "info string RFP_MARGIN refused: RFP_MARGIN should be a whole number; it keeps its value" ||
  fail "no refusal message"
# Clamping keeps SPSA's steps past a bound working, and says so.
"$tune" "setoption name RFP_MARGIN value 100000" quit | grep -qx "info string RFP_MARGIN: 100000 clamped to 200 (20 to 200)" ||
  fail "no clamping message: $("$tune" "setoption name RFP_MARGIN value 100000" quit)"
[ -z "$("$tune" "setoption name RFP_MARGIN value 90" quit)" ] || fail "a value in range was answered"
[ "$(value_of RFP_MARGIN 'setoption name rfp_margin value 90')" = 90 ] || fail "a lower-case tunable name was not matched"

[ "$failures" = 0 ] && echo "tuning build: all checks passed"
exit "$failures"
