#!/usr/bin/env bash
# Self-play at very short time controls, to show the engine never loses on
# time, never plays an illegal move and never crashes. Not part of the tests:
# it takes the machine for half an hour or more. tools/soak.sh runs it with
# more settings and an outside opponent.
#
#   tools/time_safety.sh ENGINE [GAMES] [BOOK]
#
# ENGINE  the engine binary (played against itself)
# GAMES   games per run (default 200); one run per time control and thread
#         setting: 1+0.01 and 2+0, each with Threads=1 and with Threads=2
# BOOK    an EPD opening suite (default ../shared/books/UHO_4060_v3.epd)
#
# Settings from the environment:
#   FASTCHESS        the match runner (default: fastchess on PATH)
#   TCS              time controls (default "1+0.01 2+0")
#   THREADS          thread settings of the self-play runs, "default" being
#                    the engine's own, which is 1 (default "1 2")
#   OPPONENT         another engine's binary: each time control also runs
#                    OPPONENT_GAMES games (default GAMES) against it, with
#                    the engine on one thread
#   ONLY=TEXT        only the runs whose name contains TEXT (e.g. ONLY=threads=2)
# Prints one line per run and a total; exits 1 if any game ended by a time
# loss, an illegal move, a crash, a stall or a disconnect of the engine (the
# opponent's own faults are not counted), or a run played fewer games than
# asked.
set -euo pipefail

engine=$(realpath "${1:?usage: tools/time_safety.sh ENGINE [GAMES] [BOOK]}")
games=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
book=${3:-$here/../../shared/books/UHO_4060_v3.epd}
fastchess=${FASTCHESS:-fastchess}
tcs=${TCS:-1+0.01 2+0}
threads_list=${THREADS:-1 2}
opponent=${OPPONENT:-}
opponent_games=${OPPONENT_GAMES:-$games}
command -v "$fastchess" > /dev/null || { echo "fastchess not found (set FASTCHESS)" >&2; exit 2; }
[ -f "$book" ] || { echo "no opening book at $book" >&2; exit 2; }
# fastchess runs in the scratch directory (it leaves its config.json in the
# directory it runs in), so every path it is given must be absolute.
fastchess=$(realpath "$(command -v "$fastchess")")
book=$(realpath "$book")
if [ -n "$opponent" ]; then
  opponent=$(realpath "$(command -v "$opponent")") || { echo "opponent $OPPONENT not found" >&2; exit 2; }
fi

opponent_name=${opponent:+$(basename "$opponent")}
failed=0
out=$(mktemp -d)
# The games are kept when something went wrong, to see how.
trap '[ "$failed" -ne 0 ] && echo "games kept in $out" >&2 || rm -rf "$out"' EXIT
total_games=0 total_time=0 total_illegal=0 total_crashes=0 total_disconnects=0

count() {  # pattern file: lines matching, 0 when none
  grep -ciE "$1" "$2" 2> /dev/null || true
}

# Games that ended by a fault of ours, by kind: fastchess names the side at
# fault ("White loses on time", "Black makes an illegal move", "White
# disconnects", "Black's connection stalls"); faults of the opponent named
# by $2 are left out. Prints "time illegal disconnects".
faults() {  # pgn opponent-name
  awk -v opp="$2" '
    /^\[White "/ { white = $0; sub(/^\[White "/, "", white); sub(/"\]$/, "", white) }
    /^\[Black "/ { black = $0; sub(/^\[Black "/, "", black); sub(/"\]$/, "", black) }
    function ours(side) { return (side == "White" ? white : black) != opp }
    match($0, /(White|Black) loses on time/) { if (ours(substr($0, RSTART, 5))) t++ }
    match($0, /(White|Black) makes an illegal move/) { if (ours(substr($0, RSTART, 5))) i++ }
    match($0, /(White|Black)( disconnects|.s connection stalls)/) { if (ours(substr($0, RSTART, 5))) d++ }
    END { print t + 0, i + 0, d + 0 }' "$1" 2> /dev/null || echo 0 0 0
}

run() {  # name games concurrency engine-options... -- opponent-options...
  local name=$1 rounds=$(($2 / 2)) concurrency=$3
  shift 3
  case "$name" in *"${ONLY:-}"*) ;; *) return 0 ;; esac
  local file
  file=$out/$(echo "$name" | tr ' +=' '_p-')
  (cd "$out" && "$fastchess" "$@" \
    -openings file="$book" format=epd order=random -rounds "$rounds" -repeat \
    -concurrency "$concurrency" -pgnout file="$file.pgn" > "$file.log" 2>&1 || true)
  local played time_losses illegal crashes disconnects
  played=$(count '^\[Result ' "$file.pgn")
  read -r time_losses illegal disconnects < <(faults "$file.pgn" "$opponent_name")
  # fastchess's summary counts crashes ("Crashed: N"); the game of a crash
  # ends as a disconnect.
  # (a log without that line, as when nothing crashed, is not an error).
  crashes=$({ grep -oE 'Crashed: [0-9]+' "$file.log" 2> /dev/null || true; } | awk '{ n += $2 } END { print n + 0 }')
  printf '%-32s games %4d  time losses %d  illegal moves %d  crashes %d  disconnects/stalls %d\n' \
    "$name" "$played" "$time_losses" "$illegal" "$crashes" "$disconnects"
  total_games=$((total_games + played))
  total_time=$((total_time + time_losses))
  total_illegal=$((total_illegal + illegal))
  total_crashes=$((total_crashes + crashes))
  total_disconnects=$((total_disconnects + disconnects))
  if [ $((time_losses + illegal + crashes + disconnects)) -ne 0 ] || [ "$played" -lt $((rounds * 2)) ]; then
    failed=1
  fi
}

for tc in $tcs; do
  for threads in $threads_list; do
    options=(option.Hash=16)
    [ "$threads" = default ] || options+=("option.Threads=$threads")
    # Two engines of more than one thread each oversubscribe two cores: one
    # game at a time then.
    concurrency=2
    [ "$threads" = 1 ] || concurrency=1
    run "$tc threads=$threads" "$games" "$concurrency" \
      -engine cmd="$engine" name=A -engine cmd="$engine" name=B -each tc="$tc" "${options[@]}"
  done
  if [ -n "$opponent" ]; then
    run "$tc against $opponent_name" "$opponent_games" 2 \
      -engine cmd="$engine" name=Tarvo option.Threads=1 option.Hash=16 \
      -engine cmd="$opponent" name="$opponent_name" -each tc="$tc"
  fi
done
echo "total: $total_games games; time losses $total_time, illegal moves $total_illegal," \
  "crashes $total_crashes, disconnects/stalls $total_disconnects"
exit $failed
