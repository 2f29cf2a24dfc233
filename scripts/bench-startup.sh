#!/usr/bin/env bash
# Start-up benchmark under Wine: time from launch until the window is visible
# for the setup program with its default payload, for one carrying a 200 MB
# product archive, for a trivial Win32 program, and for the bare setup windows
# (the same libraries, splash and dialog controls with nothing behind them),
# all in the same run, taking turns; and the setup program's peak memory for
# both archive sizes.
#   bench-startup.sh NATIVE_BUILD WINDOWS_BUILD DIST
set -euo pipefail
native=$(cd "$1" && pwd) windows=$(cd "$2" && pwd) dist=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
state=$windows/bench-wine
work=$windows/bench-startup
runs=${KQ_STARTUP_RUNS:-15}
mkdir -p "$work"

# A setup program carrying a 200 MB archive of incompressible data.
big=$work/setup-200mb.exe
if [ ! -f "$big" ]; then
  head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/payload.bin"
  "$native/tools/kqzip" create "$work/big.zip" "$work/payload.bin"
  rm -f "$work/payload.bin"
  "$dist/fspack" build --stub "$dist/setup-stub.exe" --zipdll "$dist/zipdll.dll" --unzdll "$dist/unzdll.dll" \
    --zip "$work/big.zip" -o "$big"
  rm -f "$work/big.zip"
fi

"$here/wine.sh" setup "$state" >/dev/null
trap '"$here/wine.sh" cleanup "$state"' EXIT
z() { echo "Z:${1//\//\\}"; }
out=$("$here/wine.sh" exec "$state" "$windows/bench/startup/startup_bench.exe" "$runs" \
  "$(z "$windows/bench/startup/trivial_window.exe")" "Trivial Window" \
  "$(z "$windows/bench/startup/bare_setup.exe")" "Bare Setup Windows" \
  "$(z "$dist/setup.exe")" "KIV Quindex One Step Install" \
  "$(z "$big")" "KIV Quindex One Step Install")
echo "$out"
echo "$out" | awk -F'\t' '
  { ms[NR] = $2 + 0; priv[NR] = $4 + 0; ws[NR] = $3 + 0 }
  END {
    ratio = ms[3] / ms[1]
    grow = priv[4] - priv[3]; if (grow < 0) grow = -grow
    grow_ws = ws[4] - ws[3]; if (grow_ws < 0) grow_ws = -grow_ws
    printf "setup (default payload) / trivial window, time to window: %.2f (target <= 1.20)\n", ratio
    printf "setup (200 MB archive) / trivial window, time to window: %.2f\n", ms[4] / ms[1]
    printf "bare setup windows / trivial window, time to window: %.2f (what the windows alone take)\n", ms[2] / ms[1]
    printf "setup (default payload) / bare setup windows, time to window: %.2f (what the program adds)\n", ms[3] / ms[2]
    printf "peak private bytes, 200 MB archive vs default payload: %d KiB apart (target within 2048 KiB)\n", grow
    printf "peak working set, 200 MB archive vs default payload: %d KiB apart (target within 2048 KiB)\n", grow_ws
    exit !(ratio <= 1.20 && grow <= 2048 && grow_ws <= 2048)
  }'
