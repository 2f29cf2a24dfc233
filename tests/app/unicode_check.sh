#!/usr/bin/env bash
# Checks, through readers no one here wrote, what an installation into a
# folder named outside the ANSI code page left: Wine's reg (export, which
# writes UTF-16: "reg query" prints through the console's OEM code page and
# shows such names as "?") for the values, lnkinfo for the shortcuts. Wine's
# shell link stores a target's local path in the ANSI code page only (Windows
# adds the UTF-16 form), so lnkinfo sees the target with "?" for what that
# code page lacks, and the working folder, which is stored in UTF-16, exactly.
#   unicode_check.sh DESTINATION PROGRAMS_LINK DESKTOP_LINK
# DESTINATION is the Windows path in UTF-8; the links are Unix paths.
set -euo pipefail
dest=$1 programs_link=$2 desktop_link=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A .reg file's value line for a name ("@" for the default value) and text.
reg_line() {
  local name=$1 text=$2
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  if [ "$name" = "@" ]; then printf '@="%s"' "$text"; else printf '"%s"="%s"' "$name" "$text"; fi
}
expect() {  # KEY NAME TEXT
  local file=$work/export.reg
  rm -f "$file"
  wine reg export "$1" "$(winepath -w "$file")" /y >/dev/null 2>&1 || { fail "reg cannot export $1"; return; }
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' >"$file.txt"
  grep -qxF "$(reg_line "$2" "$3")" "$file.txt" || fail "$1 has no $(reg_line "$2" "$3"):"$'\n'"$(cat "$file.txt")"
}
expect 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\KIV Quindex.exe' @ "$dest\\KIV Quindex.exe"
expect 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\KIV Quindex.exe' Path "$dest"
expect 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KIV Quindex' DisplayName 'KIV Quindex'
expect 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KIV Quindex' UninstallString "\"$dest\\UNINSTALL.EXE\""
expect 'HKLM\SOFTWARE\KIV Quindex' InstalledVersion 2.0
expect 'HKCU\SOFTWARE\KIV Quindex' InstalledVersion 2.0
expect 'HKCR\.kiv' @ 'KIV file'
expect 'HKCR\KIV file\Shell\Open\command' @ "\"$dest\\KIV Quindex.exe\" \"%1\""
expect 'HKCR\KIV file\DefaultIcon' @ "$dest\\KIV Quindex.exe,1"

lnk_field() { sed -n "s/^\t$2\t*: \(.*\)\$/\1/p" <<<"$1" | head -n 1; }
# The destination in the ANSI code page, "?" for each character it lacks.
ansi_dest=$(python3 -c 'import sys; print(sys.argv[1].encode("cp1252", "replace").decode("cp1252"))' "$dest")
for link in "$programs_link" "$desktop_link"; do
  info=$(lnkinfo "$link" 2>&1) || { fail "lnkinfo cannot read $link: $info"; continue; }
  [ "$(lnk_field "$info" 'Local path')" = "$ansi_dest\\KIV Quindex.exe" ] || fail "$link: target '$(lnk_field "$info" 'Local path')'"
  [ "$(lnk_field "$info" 'Working directory')" = "$dest\\" ] || fail "$link: working folder '$(lnk_field "$info" 'Working directory')'"
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
