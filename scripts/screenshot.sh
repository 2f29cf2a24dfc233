#!/usr/bin/env bash
# Saves a PNG of the test harness's X display, or of a rectangle of it.
#
#   screenshot.sh [--state STATE_DIR] OUT.png [X Y W H]
#
# The display is the private Xvfb that scripts/wine.sh started for STATE_DIR
# when --state is given, else DISPLAY, else the one of KQ_WINE_STATE. X Y W H
# is a rectangle in screen pixels; the part of it that lies off the screen is
# left out. OUT.png is replaced only once the new picture is complete.
set -euo pipefail

usage() { echo "usage: screenshot.sh [--state STATE_DIR] OUT.png [X Y W H]" >&2; exit 2; }

state=""
[ -z "${DISPLAY:-}" ] && state=${KQ_WINE_STATE:-}
if [ "${1:-}" = --state ]; then
  state=${2:-}
  shift 2 || usage
fi
if [ -n "$state" ]; then
  [ -f "$state/display" ] || { echo "no display recorded in $state" >&2; exit 1; }
  DISPLAY=$(cat "$state/display")
fi
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY is not set" >&2; exit 1; }
export DISPLAY
out=${1:-}
[ -n "$out" ] || usage
shift

crop=()
if [ $# -eq 4 ]; then
  for v in "$@"; do [[ $v =~ ^-?[0-9]+$ ]] || usage; done
  x=$1 y=$2 w=$3 h=$4
  if [ "$x" -lt 0 ]; then w=$((w + x)); x=0; fi
  if [ "$y" -lt 0 ]; then h=$((h + y)); y=0; fi
  if [ "$w" -le 0 ] || [ "$h" -le 0 ]; then echo "the rectangle is off the screen" >&2; exit 1; fi
  crop=(-crop "${w}x${h}+${x}+${y}" +repage)
elif [ $# -ne 0 ]; then
  usage
fi

tmp=$(dirname "$out")/.$(basename "$out").$$.png
trap 'rm -f "$tmp"' EXIT
import -window root "${crop[@]}" "png:$tmp"
mv -f "$tmp" "$out"
