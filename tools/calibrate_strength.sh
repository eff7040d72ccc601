#!/usr/bin/env bash
# The strength limit's calibration: Tarvo with UCI_LimitStrength at UCI_Elo E
# against Stockfish limited to the same UCI_Elo (Debian's `stockfish`, whose
# UCI_Elo is anchored to a rating list), for each level E. A level is right
# when Tarvo's score is 50 % within the 95 % interval. Run it again after a
# new net or search, and put the table in docs/uci.md.
#
#   tools/calibrate_strength.sh ENGINE [FASTCHESS]
#
# FASTCHESS is the match runner (default: fastchess on PATH). Settings from
# the environment (defaults in brackets):
#   LEVELS       the UCI_Elo values ["1500 2000 2500"]
#   GAMES        games per level, played in pairs with colours swapped [100]
#   TC           time control [10+0.1]
#   CONCURRENCY  games at once [4]
#   OPPONENT     the engine to measure against [/usr/games/stockfish]
#   BOOK         balanced EPD openings [../shared/books/noob_3moves.epd]
#   EVALFILE     a network for Tarvo to load instead of its own [none]
#   OUT          where the logs and games go [a new directory under /tmp]
# Prints one line per level: games, Tarvo's wins, draws and losses, its
# score, and the Elo difference with the 95 % interval fastchess gives.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
engine=$(realpath "${1:?usage: tools/calibrate_strength.sh ENGINE [FASTCHESS]}")
fastchess=${2:-fastchess}
command -v "$fastchess" > /dev/null || { echo "fastchess not found (give its path)" >&2; exit 2; }
fastchess=$(realpath "$(command -v "$fastchess")")
levels=${LEVELS:-1500 2000 2500}
games=${GAMES:-100}
tc=${TC:-10+0.1}
concurrency=${CONCURRENCY:-4}
opponent=${OPPONENT:-/usr/games/stockfish}
book=$(realpath "${BOOK:-$here/../../shared/books/noob_3moves.epd}")
out=${OUT:-$(mktemp -d /tmp/calibrate-strength.XXXXXX)}
net=()
[ -z "${EVALFILE:-}" ] || net=(option.EvalFile="$(realpath "$EVALFILE")")
mkdir -p "$out"
rounds=$(((games + 1) / 2))

echo "engine $engine (bench $("$engine" bench 2> /dev/null | tail -n 1 | cut -d ' ' -f 1)${EVALFILE:+, EvalFile $EVALFILE}), opponent $opponent, $tc, $((rounds * 2)) games a level, logs in $out"
printf '%-6s %6s %5s %5s %5s %8s  %s\n' level games wins draws losses score "Elo (95 %)"
for elo in $levels; do
  log=$out/elo-$elo.log
  # fastchess runs in the output directory: it leaves its config.json there.
  (cd "$out" && "$fastchess" \
    -engine cmd="$engine" name=Tarvo option.UCI_LimitStrength=true option.UCI_Elo="$elo" "${net[@]}" \
    -engine cmd="$opponent" name=Stockfish option.UCI_LimitStrength=true option.UCI_Elo="$elo" \
    -each tc="$tc" option.Threads=1 option.Hash=16 \
    -openings file="$book" format=epd order=random -rounds "$rounds" -repeat \
    -concurrency "$concurrency" -pgnout file="elo-$elo.pgn" > "$log" 2>&1) ||
    { echo "fastchess failed at $elo: see $log" >&2; exit 1; }
  summary=$(grep -E '^Games: ' "$log" | tail -n 1)
  elo_line=$(grep -E '^Elo: ' "$log" | tail -n 1)
  n=$(sed -E 's/.*Games: ([0-9]+).*/\1/' <<< "$summary")
  w=$(sed -E 's/.*Wins: ([0-9]+).*/\1/' <<< "$summary")
  l=$(sed -E 's/.*Losses: ([0-9]+).*/\1/' <<< "$summary")
  d=$(sed -E 's/.*Draws: ([0-9]+).*/\1/' <<< "$summary")
  score=$(awk -v w="$w" -v d="$d" -v n="$n" 'BEGIN { printf "%.1f %%", n ? 100 * (w + d / 2) / n : 0 }')
  diff=$(sed -E 's/^Elo: ([-0-9.]+ \+\/- [0-9.a-z]+).*/\1/' <<< "$elo_line")
  printf '%-6s %6s %5s %5s %5s %8s  %s\n' "$elo" "$n" "$w" "$d" "$l" "$score" "$diff"
done
