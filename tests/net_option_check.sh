#!/bin/sh
# net_option_check.sh CMAKE SOURCE_DIR WORK_DIR: configuring with a wrong
# TARVO_NET stops with a message that names the file and what is wrong.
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
check "$work/short.nnue" "TARVO_NET=$work/short.nnue is 5 bytes, not a 394754-byte network image"
rm -rf "$work"
exit $failures
