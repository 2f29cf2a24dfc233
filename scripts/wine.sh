#!/usr/bin/env bash
# The project's private Wine: a prefix inside the build tree whose user folders
# are real folders inside it, winemenubuilder disabled, and an Xvfb display of
# its own. It ends only what it started: its Xvfb by PID and the wineserver of
# its own prefix.
#
#   wine.sh setup STATE_DIR     create a fresh prefix and start Xvfb
#   wine.sh exec STATE_DIR CMD  run CMD (a Windows program and its arguments)
#   wine.sh env STATE_DIR       print the environment as shell assignments
#   wine.sh cleanup STATE_DIR   stop the prefix's wineserver and the Xvfb
#
# WINEPREFIX, when set, is used instead of STATE_DIR/prefix; DISPLAY, when
# KQ_USE_DISPLAY=1 is set with it, instead of a private Xvfb.
set -euo pipefail

cmd=${1:?usage: wine.sh setup|exec|env|cleanup STATE_DIR [CMD...]}
# KQ_WINE_STATE, when set, replaces STATE_DIR: a second test run of the same
# build tree then gets a prefix and a display of its own.
state=${KQ_WINE_STATE:-${2:?state folder}}
state=$(mkdir -p "$state" && cd "$state" && pwd)
shift 2

prefix=${WINEPREFIX:-$state/prefix}
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEARCH=win32
# Wine links the prefix's user folders to those of HOME; give it a home of ours.
export HOME=$state/home
export XDG_CONFIG_HOME=$state/home/.config XDG_DATA_HOME=$state/home/.local/share XDG_CACHE_HOME=$state/home/.cache
unset XDG_DESKTOP_DIR XDG_DOCUMENTS_DIR

display() {
  if [ "${KQ_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    echo "$DISPLAY"
  elif [ -f "$state/display" ]; then
    cat "$state/display"
  fi
}

start_xvfb() {
  [ "${KQ_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ] && return 0
  if [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then return 0; fi
  local fifo=$state/displayfd
  rm -f "$fifo" && mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  local n
  read -r -t 20 n <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  echo ":$n" >"$state/display"
}

make_user_folders_real() {
  local users=$prefix/drive_c/users
  [ -d "$users" ] || return 0
  find "$users" -mindepth 2 -maxdepth 2 -type l | while read -r link; do
    rm -f "$link" && mkdir -p "$link"
  done
}

case $cmd in
  setup)
    mkdir -p "$HOME"
    start_xvfb
    export DISPLAY=$(display)
    if [ -z "${KQ_KEEP_PREFIX:-}" ] || [ ! -d "$prefix" ]; then
      [ "$prefix" = "$state/prefix" ] && { wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
    # The server stays until cleanup: one that quits when idle can drop the
    # next test's connection as it goes ("recvmsg: Connection reset by peer").
    wineserver -p </dev/null >/dev/null 2>&1 &
    # A prefix of the user's (WINEPREFIX) is used as it is; ours gets real
    # user folders and Wine's own fonts (MS Sans Serif, Fixedsys, Marlett for
    # the caption buttons), so that text is drawn with the faces the windows
    # ask for rather than a stand-in.
    if [ "$prefix" = "$state/prefix" ]; then
      make_user_folders_real
      if [ -d /usr/share/wine/fonts ]; then
        mkdir -p "$prefix/drive_c/windows/Fonts"
        cp -n /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
      fi
      # No window manager runs on the display: unmanaged windows keep Wine
      # from waiting two seconds for one each time a window is hidden.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      # A program that crashes ends at once instead of waiting in the crash
      # dialog for someone to close it.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      # One Wine virtual desktop, so that windows get their frames and
      # activation behaves as on Windows, whatever window manager there is.
      if [ -z "${KQ_NO_DESKTOP:-}" ]; then
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
      else
        wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
      fi
    fi
    ;;
  exec)
    export DISPLAY=$(display)
    exec wine "$@"
    ;;
  env)
    echo "export WINEPREFIX='$WINEPREFIX' WINEDEBUG='$WINEDEBUG' WINEDLLOVERRIDES='$WINEDLLOVERRIDES'" \
      "WINEARCH=win32 HOME='$HOME' DISPLAY='$(display)'"
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    if [ -f "$state/xvfb.pid" ]; then
      kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
      rm -f "$state/xvfb.pid" "$state/display"
    fi
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
