#!/bin/sh
# Draws the training and validation loss per epoch, as written by
# `tarvo_trainer train` (CSV: epoch,train_loss,val_loss), into a PNG, or an
# SVG when the output name ends in .svg (text, so it can sit in the tree).
#   tools/plot_loss.sh RUN/loss.csv [OUT.png|OUT.svg]
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 LOSS.csv [OUT.png|OUT.svg]" >&2
  exit 2
fi
csv=$1
png=${2:-${csv%.csv}.png}

if ! command -v gnuplot >/dev/null 2>&1; then
  echo "$0: gnuplot is not installed; run 'make plot-deps' (Debian package gnuplot-nox) and try again" >&2
  exit 1
fi
if [ ! -r "$csv" ]; then
  echo "$0: cannot read $csv" >&2
  exit 1
fi
epochs=$(($(wc -l < "$csv") - 1))
if [ "$epochs" -lt 1 ]; then
  echo "$0: $csv has no epochs yet" >&2
  exit 1
fi
terminal='png size 900,560'
case "$png" in
  *.svg) terminal='svg size 900,560 dynamic' ;;
esac
# One tic per epoch while they fit, gnuplot's own choice beyond.
xtics=''
if [ "$epochs" -le 25 ]; then
  xtics='set xtics 1'
fi

gnuplot <<GNUPLOT
set terminal $terminal
set output '$png'
set datafile separator ','
set title 'Tarvo network training'
set xlabel 'epoch'
set ylabel 'loss (mean squared error)'
set grid
$xtics
set key top right
plot '$csv' every ::1 using 1:2 with linespoints title 'train', \
     '' every ::1 using 1:3 with linespoints title 'validation'
GNUPLOT
echo "wrote $png"
