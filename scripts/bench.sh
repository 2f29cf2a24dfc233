#!/usr/bin/env bash
# Runs every benchmark: each program in NATIVE/bench, then each script
# scripts/bench-*.sh (given the same three folders). Goes on after a failure
# and exits non-zero when any of them failed or missed its target, repeating
# at the end each figure marked MISSED or not measured.
#
#   bench.sh NATIVE_BUILD WINDOWS_BUILD DIST
set -euo pipefail

native=${1:?usage: bench.sh NATIVE_BUILD WINDOWS_BUILD DIST}
windows=${2:?usage: bench.sh NATIVE_BUILD WINDOWS_BUILD DIST}
dist=${3:?usage: bench.sh NATIVE_BUILD WINDOWS_BUILD DIST}
root=$(cd "$(dirname "$0")/.." && pwd)

# The file store's codec benchmark reads real build products and text.
export KQ_FILESTORE_CORPUS="$windows/out:$native/tools:$root/resources:$root/filestore:$root/platform:$root/app"

shopt -s nullglob
failed=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for exe in "$native"/bench/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" 2>&1 | tee -a "$log" || failed+=("$(basename "$exe")")
done
for script in "$root"/scripts/bench-*.sh; do
  echo "== $(basename "$script")"
  bash "$script" "$native" "$windows" "$dist" 2>&1 | tee -a "$log" || failed+=("$(basename "$script")")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "bench.sh: failed or missed a target: ${failed[*]}" >&2
  grep -E 'MISSED|not measured' "$log" | sed 's/^/  /' >&2 || true
  exit 1
fi
