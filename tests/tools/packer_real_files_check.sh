#!/usr/bin/env bash
# The packer with this build's own programs and libraries: it builds a setup
# program from the stub with the two libraries the right way round, refuses
# them swapped (a setup program that could never load its extraction
# library), and writes a package manifest for the setup program it built
# but refuses the stub, which carries nothing to install.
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

run manifest "$work/setup.exe" --out "$work/winget" --url https://example.org/setup.exe
[ "$code" -eq 0 ] || fail "manifest of the setup program: $(cat "$work/err")"
expect_refusal "fspack manifest: $out/setup-stub.exe is a setup stub, not a setup program: its file source fs_zipdll\
 carries no file (fspack build makes a setup program from a stub)" \
  manifest "$out/setup-stub.exe" --out "$work/stub-winget"
[ ! -e "$work/stub-winget" ] || fail "a manifest of the stub was written"

[ "$failures" -eq 0 ] && echo "fspack takes this build's setup program and libraries, and refuses them swapped and the stub"
exit $((failures > 0))
