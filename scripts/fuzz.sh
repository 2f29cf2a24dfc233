#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a bounded time each.
#
#   fuzz.sh BUILD_DIR SECONDS
#
# Each executable in BUILD_DIR/fuzz is run with libFuzzer for SECONDS seconds
# on its committed seeds fuzz/corpus/NAME (read only) and a working corpus
# BUILD_DIR/fuzz-corpus/NAME that keeps what it finds between runs. Findings
# land in BUILD_DIR/fuzz-findings/NAME/, the log in BUILD_DIR/fuzz-logs/NAME.log.
# Exits non-zero when any fuzzer reported a finding.
set -euo pipefail

build=${1:?usage: fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz.sh BUILD_DIR SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)

shopt -s nullglob
fuzzers=()
for f in "$build"/fuzz/*; do
  [ -f "$f" ] && [ -x "$f" ] && fuzzers+=("$f")
done
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzzers in $build/fuzz" >&2
  exit 1
fi

failed=()
for exe in "${fuzzers[@]}"; do
  name=$(basename "$exe")
  work="$build/fuzz-corpus/$name" findings="$build/fuzz-findings/$name" log="$build/fuzz-logs/$name.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  corpora=("$work")
  [ -d "$root/fuzz/corpus/$name" ] && corpora+=("$root/fuzz/corpus/$name")
  echo "== $name: ${seconds}s"
  status=0
  "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  units=$(find "$work" -type f | wc -l)
  # A sanitizer that recovers only reports: its reports count as findings too.
  if [ "$status" -eq 0 ] && grep -q 'runtime error:\|ERROR: AddressSanitizer' "$log"; then status=99; fi
  if [ "$status" -ne 0 ]; then
    echo "   FINDING (exit $status), see $log and $findings/"
    failed+=("$name")
  else
    echo "   ok: ${runs:-?} runs, ${cov:-cov: ?}, $units inputs in the working corpus"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
