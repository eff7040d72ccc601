#!/bin/sh
# The engine built for each target it ships for, each run where it can be:
# on this machine, under wine for Windows, under qemu for ARM64.
#
#   tools/targets.sh cross-check DIR   the Windows and ARM64 builds: bench
#                                      (the recorded node count) and the perft
#                                      self-test under wine and qemu, and the
#                                      processor check under an older x86-64
#                                      model; a target whose compiler or
#                                      emulator is missing is skipped, saying so
#   tools/targets.sh release DIR       every target this machine can build, in
#                                      DIR, with DIR/MANIFEST: file, target,
#                                      sha256 and the bench node count each gave
#
# JOBS sets the compile jobs (default: every processor). Run from anywhere;
# builds with `make EXE=...` in the repository this script lies in.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-}
out=${2:-}
[ -n "$mode" ] && [ -n "$out" ] || { echo "usage: $0 cross-check|release DIR" >&2; exit 2; }
jobs=${JOBS:-$(nproc)}
mkdir -p "$out/logs"
out=$(cd "$out" && pwd)
logs=$out/logs
expected=$(sed -n 's/^ *set(TARVO_BENCH_NODES \([0-9]*\))$/\1/p' CMakeLists.txt)
[ -n "$expected" ] || { echo "no TARVO_BENCH_NODES in CMakeLists.txt" >&2; exit 2; }

WINE=
for w in wine64 wine; do command -v "$w" > /dev/null && { WINE=$w; break; }; done
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-/tmp/tarvo-wine}"
mkdir -p "$WINEPREFIX"
host_has() { grep -qw "$1" /proc/cpuinfo 2> /dev/null; }

# name  compiler  ARCH  file  how it runs (native, wine, qemu-aarch64, or a
# processor flag the host needs to run it natively)
targets() {
  case $mode in
    cross-check)
      echo "windows-x86-64-v3 x86_64-w64-mingw32-g++-posix x86-64-v3 tarvo-windows-x86-64-v3.exe wine"
      echo "linux-arm64 aarch64-linux-gnu-g++ armv8-a tarvo-linux-arm64 qemu-aarch64"
      ;;
    release)
      echo "linux-x86-64 g++ x86-64 tarvo-linux-x86-64 native"
      echo "linux-x86-64-v2 g++ x86-64-v2 tarvo-linux-x86-64-v2 native"
      echo "linux-x86-64-v3 g++ x86-64-v3 tarvo-linux-x86-64-v3 avx2"
      echo "linux-x86-64-v4 g++ x86-64-v4 tarvo-linux-x86-64-v4 avx512bw"
      echo "windows-x86-64-v2 x86_64-w64-mingw32-g++-posix x86-64-v2 tarvo-windows-x86-64-v2.exe wine"
      echo "windows-x86-64-v3 x86_64-w64-mingw32-g++-posix x86-64-v3 tarvo-windows-x86-64-v3.exe wine"
      echo "linux-arm64 aarch64-linux-gnu-g++ armv8-a tarvo-linux-arm64 qemu-aarch64"
      ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
}

# The command that runs a program of `how`, or nothing when this machine cannot.
runner() {
  case $1 in
    native) echo " " ;;
    wine) [ -n "$WINE" ] && echo "$WINE" ;;
    qemu-aarch64) command -v qemu-aarch64 > /dev/null && echo "qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
    *) host_has "$1" && echo " " ;;
  esac
}

# One line per failure (the loop below runs in a subshell of its own).
failures=$out/.failures
: > "$failures"
fail() { echo "FAIL $*"; echo "$*" >> "$failures"; }
manifest=$out/MANIFEST
rm -f "$out/NOT-BUILT"
[ "$mode" = release ] && printf '%-30s %-18s %-64s %s\n' file target sha256 bench > "$manifest"

targets | while read -r name cxx arch file how; do
  if ! command -v "$cxx" > /dev/null; then
    echo "skipped $name: no $cxx (docs/targets.md says which package brings it)"
    continue
  fi
  run=$(runner "$how" || true)
  # A program that cannot run here cannot pass the build's network check:
  # that is left to a machine that runs it.
  if [ -z "$run" ]; then
    echo "skipped $name: this machine cannot run it ($how)"
    [ "$mode" = release ] && echo "$name: not built, this machine cannot run it to check it" >> "$out/NOT-BUILT"
    continue
  fi
  t0=$(date +%s)
  if ! make -s -C "$root" EXE="$out/$file" CXX="$cxx" ARCH="$arch" -j"$jobs" > "$logs/$name.build.log" 2>&1; then
    fail "$name: the build failed (tail of $logs/$name.build.log):"
    tail -n 20 "$logs/$name.build.log"
    continue
  fi
  # shellcheck disable=SC2086
  nodes=$($run "$out/$file" bench 2> /dev/null | tr -d '\r' | tail -n 1 | sed -n 's/^\([0-9]*\) nodes .*/\1/p')
  if [ "$nodes" != "$expected" ]; then
    fail "$name: bench gave '${nodes:-nothing}' nodes, not $expected"
  else
    echo "ok $name: bench $nodes nodes"
  fi
  if [ "$mode" = cross-check ]; then
    # shellcheck disable=SC2086
    if $run "$out/$file" profile > "$logs/$name.perft.log" 2>&1 && ! grep -q Failed "$logs/$name.perft.log"; then
      echo "ok $name: perft self-test passed"
    else
      fail "$name: perft self-test (tail of $logs/$name.perft.log):"
      tail -n 5 "$logs/$name.perft.log"
    fi
    # Windows paths, with a drive letter and spaces: the network loads from
    # one, and the tablebase option says this build has no tables.
    if [ "$how" = wine ]; then
      drive=$WINEPREFIX/drive_c
      if [ -d "$drive" ]; then
        mkdir -p "$drive/Tarvo Nets"
        cp nets/tarvo.nnue "$drive/Tarvo Nets/built in.nnue"
        said=$($run "$out/$file" 'setoption name EvalFile value C:\Tarvo Nets\built in.nnue' \
          'setoption name SyzygyPath value C:\Syzygy Tables' quit 2>&1 | tr -d '\r')
        case "$said" in
          *"EvalFile: using C:\Tarvo Nets\built in.nnue"*"no tablebase support"*"C:\Syzygy Tables"*)
            echo "ok $name: EvalFile and SyzygyPath take Windows paths" ;;
          *) fail "$name: Windows paths: $said" ;;
        esac
      else
        echo "skipped $name: Windows paths (no drive C: in $WINEPREFIX)"
      fi
    fi
    echo "   $name took $(($(date +%s) - t0)) s"
  else
    sum=$(sha256sum "$out/$file" | cut -d' ' -f1)
    printf '%-30s %-18s %-64s %s\n' "$file" "$name" "$sum" "${nodes:-none}" >> "$manifest"
  fi
done

# The default build on a processor without AVX2: one line and status 1,
# not an illegal instruction.
if [ "$mode" = cross-check ]; then
  if command -v qemu-x86_64 > /dev/null; then
    make -s -C "$root" EXE="$out/tarvo-linux-x86-64-v3" ARCH=x86-64-v3 -j"$jobs" > "$logs/cpu-check.build.log" 2>&1 ||
      fail "the x86-64-v3 build failed"
    said=$(qemu-x86_64 -cpu Nehalem "$out/tarvo-linux-x86-64-v3" bench 2> /dev/null) && status=0 || status=$?
    case "$status:$said" in
      "1:info string this build of Tarvo needs "*"(x86-64-v3); build with ARCH=x86-64-v2")
        echo "ok processor check: $said" ;;
      *) fail "processor check: status $status, said '$said'" ;;
    esac
  else
    echo "skipped processor check: no qemu-x86_64 (package qemu-user)"
  fi
fi

total=$(wc -l < "$failures")
rm -f "$failures"
[ "$mode" = release ] && { echo; cat "$manifest"; [ -f "$out/NOT-BUILT" ] && cat "$out/NOT-BUILT"; }
[ "$total" = 0 ] || { echo "$total failure(s)"; exit 1; }
