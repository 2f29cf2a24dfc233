#!/usr/bin/env bash
# Checks that a program's PE header asks for Windows 6.0 (Vista), the oldest
# system it runs on, as both the operating-system and the subsystem version,
# so that an older system refuses it with its own clear message.
#   windows_version_check.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
failures=0
for program in "$@"; do
  header=$("$objdump" -p "$program")
  for field in MajorOSystemVersion:6 MinorOSystemVersion:0 MajorSubsystemVersion:6 MinorSubsystemVersion:0; do
    name=${field%:*} want=${field#*:}
    got=$(printf '%s\n' "$header" | sed -n "s/^$name[[:space:]]*//p")
    [ "$got" = "$want" ] || { echo "FAIL: $program: $name is ${got:-missing}, not $want" >&2; failures=$((failures + 1)); }
  done
done
[ "$failures" -eq 0 ] && echo "Windows 6.0 asked for by: $*"
exit $((failures > 0))
