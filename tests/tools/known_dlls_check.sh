#!/usr/bin/env bash
# Checks that each program imports at load time only libraries in the
# system's KnownDLLs list of every Windows from 7 to 11, which the loader
# always takes from the system folder: any other library it would look for
# first in the program's own folder (a downloads folder, for setup.exe),
# where a planted copy would run before the program's first line. The list
# is the part common to those systems' KnownDLLs keys.
#   known_dlls_check.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
known="advapi32.dll clbcatq.dll comdlg32.dll gdi32.dll imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll
  normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shell32.dll shlwapi.dll
  user32.dll wldap32.dll ws2_32.dll"
known=" $(echo $known) "  # one line, a space around each name
failures=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$imports" ] || { echo "FAIL: $program: no import table read" >&2; failures=$((failures + 1)); continue; }
  for library in $imports; do
    case "$known" in
      *" $library "*) ;;
      *) echo "FAIL: $program imports $library, which is not a known DLL" >&2; failures=$((failures + 1)) ;;
    esac
  done
done
[ "$failures" -eq 0 ] && echo "only known DLLs imported by: $*"
exit $((failures > 0))
