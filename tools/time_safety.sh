#!/usr/bin/env bash
# Self-play at very short time controls, to show the engine never loses on
# time, never plays an illegal move and never crashes. Not part of the tests:
# it takes the machine for half an hour or more.
#
#   tools/time_safety.sh ENGINE [GAMES] [BOOK]
#
# ENGINE  the engine binary (played against itself)
# GAMES   games per run (default 200); four runs: 1+0.01 and 2+0, each with
#         the engine's default thread count and with Threads=1
# BOOK    an EPD opening suite (default ../shared/books/UHO_4060_v3.epd)
#
# The match runner is fastchess, found on PATH or named by $FASTCHESS.
# ONLY=TEXT runs only the runs whose name contains TEXT (e.g. ONLY=default).
# Prints one line per run and a total; exits 1 if any game ended by a time
# loss, an illegal move, a crash or a disconnect.
set -euo pipefail

engine=$(realpath "${1:?usage: tools/time_safety.sh ENGINE [GAMES] [BOOK]}")
games=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
book=${3:-$here/../../shared/books/UHO_4060_v3.epd}
fastchess=${FASTCHESS:-fastchess}
command -v "$fastchess" > /dev/null || { echo "fastchess not found (set FASTCHESS)" >&2; exit 2; }
[ -f "$book" ] || { echo "no opening book at $book" >&2; exit 2; }

failed=0
out=$(mktemp -d)
# The games are kept when something went wrong, to see how.
trap '[ "$failed" -ne 0 ] && echo "games kept in $out" >&2 || rm -rf "$out"' EXIT
total_games=0
total_bad=0

run() {  # name tc threads concurrency
  local name=$1 tc=$2 threads=$3 concurrency=$4
  case "$name" in *"${ONLY:-}"*) ;; *) return 0 ;; esac
  local options=(option.Hash=16)
  [ "$threads" = default ] || options+=("option.Threads=$threads")
  "$fastchess" -engine cmd="$engine" name=A -engine cmd="$engine" name=B \
    -each tc="$tc" "${options[@]}" \
    -openings file="$book" format=epd order=random -rounds $((games / 2)) -repeat \
    -concurrency "$concurrency" -pgnout file="$out/$name.pgn" > "$out/$name.log" 2>&1 || true
  local played time_losses illegal crashes
  played=$(grep -c '^\[Result ' "$out/$name.pgn" || true)
  time_losses=$(grep -ci 'loses on time' "$out/$name.pgn" || true)
  illegal=$(grep -ci 'illegal move' "$out/$name.pgn" || true)
  crashes=$(grep -ciE 'disconnect|stall|crash' "$out/$name.pgn" || true)
  printf '%-22s games %4d  time losses %d  illegal moves %d  crashes/disconnects %d\n' \
    "$name" "$played" "$time_losses" "$illegal" "$crashes"
  total_games=$((total_games + played))
  total_bad=$((total_bad + time_losses + illegal + crashes))
  if [ $((time_losses + illegal + crashes)) -ne 0 ] || [ "$played" -lt "$games" ]; then failed=1; fi
}

# Default threads oversubscribe two cores when two engines share them: one game at a time.
run "1+0.01 threads=1" 1+0.01 1 2
run "2+0 threads=1" 2+0 1 2
run "1+0.01 threads=default" 1+0.01 default 1
run "2+0 threads=default" 2+0 default 1
echo "total: $total_games games, $total_bad ended by a time loss, an illegal move, a crash or a disconnect"
exit $failed
