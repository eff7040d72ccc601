#!/bin/sh
# net_option_check.sh CMAKE SOURCE_DIR WORK_DIR: configuring with a wrong
# TARVO_NET stops with a message that names the file and what is wrong; an
# image of the wider shape is accepted.
cmake=$1 src=$2 work=$3
failures=0
rm -rf "$work" && mkdir -p "$work" || exit 1
printf 'short' > "$work/short.nnue"
check() {  # check IMAGE EXPECTED-TEXT
  out=$("$cmake" -S "$src" -B "$work/build" -G Ninja -DTARVO_TESTS=OFF -DTARVO_NET="$1" 2>&1)
  if [ $? -eq 0 ]; then echo "FAIL: $1 was accepted"; failures=$((failures + 1)); fi
  # CMake wraps long messages; compare with the line breaks taken out.
  case "$(printf '%s' "$out" | tr -s ' \n' '  ')" in
    *"$2"*) ;;
    *) echo "FAIL: no '$2' in: $out"; failures=$((failures + 1)) ;;
  esac
  rm -rf "$work/build"
}
check "$work/missing.nnue" "TARVO_NET=$work/missing.nnue does not exist"
check "$work" "TARVO_NET=$work is a directory, not a network image"
check "$work/short.nnue" "TARVO_NET=$work/short.nnue is 5 bytes, not a 394754-byte (256 hidden units) or 789506-byte (512) network image"
# Either width's size is accepted: a 512-unit image configures.
head -c 789506 /dev/zero > "$work/wide.nnue"
if ! out=$("$cmake" -S "$src" -B "$work/build" -G Ninja -DTARVO_TESTS=OFF -DTARVO_NET="$work/wide.nnue" 2>&1); then
  echo "FAIL: a 789506-byte image was refused: $out"; failures=$((failures + 1))
fi
rm -rf "$work/build"
rm -rf "$work"
exit $failures
