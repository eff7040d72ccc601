#!/usr/bin/env bash
# How deep and how fast a search gets with more threads in the same time:
# the depth and nps of the last line of `go movetime MS` on three
# middlegame positions, for each thread count, with a fresh hash each time.
#
#   tools/thread_depth.sh ENGINE [THREADS...]        (default threads: 1 4 8)
#
# Settings from the environment: MOVETIME (ms, default 10000), HASH (MB,
# default 256). Run it on otherwise idle cores, as many as the largest
# thread count (e.g. under taskset -c 0-7).
set -euo pipefail

engine=${1:?usage: tools/thread_depth.sh ENGINE [THREADS...]}
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4 8)
movetime=${MOVETIME:-10000}
hash=${HASH:-256}
positions=(
  "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP2BPPP/R1BQK2R w KQ - 0 9"
  "r2q1rk1/ppp1bppp/8/3p1b2/1nPPn3/2N2N2/PP2BPPP/R1BQ1RK1 w - - 5 11"
  "r1bqk2r/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQK2R w KQkq - 0 7"
)

# The number after the word NAME in an info line.
field() { awk -v name="$1" '{ for (i = 1; i < NF; ++i) if ($i == name) { print $(i + 1); exit } }' <<< "$2"; }

printf '%-8s %-5s %6s %9s %12s\n' threads pos depth seldepth nps
for t in "${counts[@]}"; do
  total=0
  for i in "${!positions[@]}"; do
    last=$({
      printf 'setoption name Threads value %s\nsetoption name Hash value %s\nucinewgame\nisready\n' "$t" "$hash"
      printf 'position fen %s\ngo movetime %s\n' "${positions[$i]}" "$movetime"
      sleep "$(awk "BEGIN { print $movetime / 1000 + 1 }")"
      echo quit
    } | "$engine" | grep '^info depth' | tail -n 1)
    depth=$(field depth "$last") seldepth=$(field seldepth "$last") nps=$(field nps "$last")
    printf '%-8s %-5s %6s %9s %12s\n' "$t" "$((i + 1))" "$depth" "$seldepth" "$nps"
    total=$((total + depth))
  done
  printf '%-8s %-5s %6s\n' "$t" mean "$(awk "BEGIN { printf \"%.1f\", $total / ${#positions[@]} }")"
done
