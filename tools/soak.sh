#!/usr/bin/env bash
# A soak run before a release: several hundred games at very short time
# controls, self-play with one and with two threads and games against a
# Debian-packaged engine, counting time losses, illegal moves, crashes and
# disconnects. Not part of the tests: with the default counts it takes the
# machine for about an hour. The runs themselves are tools/time_safety.sh's.
#
#   tools/soak.sh ENGINE
#
# Settings from the environment (defaults in brackets):
#   FASTCHESS       the match runner [fastchess on PATH]
#   SOAK_GAMES      games per self-play run [60]; four runs: 1+0.01 and 2+0,
#                   each with Threads=1 and Threads=2
#   SOAK_OPPONENT   the outside engine [/usr/games/glaurung; toga2 works too]
#   OPPONENT_GAMES  games per time control against it [SOAK_GAMES]
#   BOOK            an EPD opening suite [../shared/books/UHO_4060_v3.epd]
#   TCS, ONLY       as for tools/time_safety.sh
# With the defaults: 4 x 60 self-play games and 2 x 60 against glaurung.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
engine=${1:?usage: tools/soak.sh ENGINE}
games=${SOAK_GAMES:-60}
book=${BOOK:-$here/../../shared/books/UHO_4060_v3.epd}
export THREADS="1 2"
export OPPONENT=${SOAK_OPPONENT:-/usr/games/glaurung}
export OPPONENT_GAMES=${OPPONENT_GAMES:-$games}
exec "$here/time_safety.sh" "$engine" "$games" "$book"
