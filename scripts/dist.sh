#!/usr/bin/env bash
# Gathers the products of both builds into the dist folder.
set -euo pipefail
native=$1 windows=$2 dist=$3
mkdir -p "$dist"
shopt -s nullglob
for f in "$windows"/out/*; do
  [ -f "$f" ] && cp -p "$f" "$dist/"
done
# The GUI driver, for looking at the program's windows by hand and for run.sh.
[ -f "$windows/tests/driver/guidriver.exe" ] && cp -p "$windows/tests/driver/guidriver.exe" "$dist/"
for tool in fspack; do
  [ -x "$native/tools/$tool" ] && cp -p "$native/tools/$tool" "$dist/"
done
exit 0
