#!/usr/bin/env bash
# `make run`: starts dist/setup.exe under the project's Wine. With DISPLAY set
# it runs on that display until the user closes it; otherwise on a private
# virtual display, where it is closed again once its dialog is up. Either way a
# screenshot of the dialog is saved to dist/screenshots/setup-dialog.png.
set -euo pipefail
dist=$(cd "${1:-dist}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
state=$here/../build/run-wine
shots=$dist/screenshots
mkdir -p "$shots"

if [ -n "${DISPLAY:-}" ]; then
  export KQ_USE_DISPLAY=1 KQ_NO_DESKTOP=1
else
  unset KQ_USE_DISPLAY
fi
export KQ_KEEP_PREFIX=1
"$here/wine.sh" setup "$state"
trap '"$here/wine.sh" cleanup "$state"' EXIT
eval "$("$here/wine.sh" env "$state")"

driver=$here/../build/win32/tests/driver/guidriver.exe  # the test driver, from the build tree
wait_dialog() {
  if [ -f "$driver" ]; then
    "$here/wine.sh" exec "$state" "$driver" wait-window "KIV Quindex One Step Install" >/dev/null 2>&1 || true
    sleep 0.5
  else
    sleep 6
  fi
}

"$here/wine.sh" exec "$state" "$dist/setup.exe" &
setup=$!
wait_dialog
import -window root "$shots/setup-dialog.png" && echo "Screenshot: $shots/setup-dialog.png"
if [ -n "${KQ_USE_DISPLAY:-}" ]; then
  wait "$setup" || true
else
  if [ -f "$driver" ]; then
    "$here/wine.sh" exec "$state" "$driver" close "KIV Quindex One Step Install" >/dev/null 2>&1 || true
  fi
  for _ in $(seq 1 50); do kill -0 "$setup" 2>/dev/null || break; sleep 0.2; done
  kill "$setup" 2>/dev/null || true
  wait "$setup" 2>/dev/null || true
fi
