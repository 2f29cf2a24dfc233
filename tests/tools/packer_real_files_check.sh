#!/usr/bin/env bash
# The packer with this build's own programs and libraries: it builds a setup
# program from the stub with the two libraries the right way round, and
# refuses them swapped (a setup program that could never load its
# extraction library).
#   packer_real_files_check.sh FSPACK OUT
set -euo pipefail
fspack=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Runs fspack; its error output in $work/err, its exit code in $code.
run() { code=0; "$fspack" "$@" 2>"$work/err" >/dev/null || code=$?; }
expect_refusal() {
  local want=$1
  shift
  run "$@"
  [ "$code" -eq 1 ] || fail "$*: exit code $code, not 1"
  [ "$(cat "$work/err")" = "$want" ] || fail "$*: said \"$(cat "$work/err")\", not \"$want\""
}
run build --stub "$out/setup-stub.exe" --zipdll "$out/zipdll.dll" --unzdll "$out/unzdll.dll" --zip "$out/product.zip" \
  -o "$work/setup.exe"
[ "$code" -eq 0 ] || fail "the libraries the right way round: $(cat "$work/err")"
expect_refusal "fspack build: --zipdll $out/unzdll.dll is unzdll.dll, the zip component's extraction library (it\
 exports UnzDllExec, not ZipDllExec); --zipdll must be zipdll.dll, the zip component's archive library" \
  build --stub "$out/setup-stub.exe" --zipdll "$out/unzdll.dll" --unzdll "$out/zipdll.dll" --zip "$out/product.zip" \
  -o "$work/swapped.exe"
[ ! -e "$work/swapped.exe" ] || fail "a swapped pair was built"

[ "$failures" -eq 0 ] && echo "fspack builds with this build's libraries, and refuses them swapped"
exit $((failures > 0))
