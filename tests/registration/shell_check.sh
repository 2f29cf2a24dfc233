#!/usr/bin/env bash
# Checks what a registration with every option leaves on the machine, through
# readers no one here wrote: Wine's own reg for the registry values and the
# lnk parser lnkinfo for the shortcuts. The Windows-side writer registers the
# product, makes three more shortcuts, and records what ReadRegString reads;
# that record must agree with reg too.
#   shell_check.sh WINE_SH STATE_DIR WRITER_EXE WORK_FOLDER
set -euo pipefail
wine_sh=$1 state=$2 writer=$3 work=$4

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# A Windows program of the prefix, its output without carriage returns.
win() {
  local out
  out=$("$wine_sh" exec "$state" "$@") || return 1
  printf '%s\n' "${out//$'\r'/}"
}

rm -rf "$work" && mkdir -p "$work"
trap '"$wine_sh" exec "$state" "$writer" --forget || true' EXIT
"$wine_sh" exec "$state" "$writer" "$(win winepath -w "$work")" || { echo "FAIL: the writer failed" >&2; exit 1; }

D='C:\Program Files\KIV Quindex'
# The expected values, key TAB value name (empty: the default value) TAB text.
expected=$(cat <<END
HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex.exe		$D\\KIV Quindex.exe
HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex.exe	Path	$D
HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KIV Quindex	DisplayName	KIV Quindex
HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KIV Quindex	UninstallString	"$D\\UNINSTALL.EXE"
HKLM\\SOFTWARE\\KIV Quindex	InstalledVersion	2.0
HKCU\\SOFTWARE\\KIV Quindex	InstalledVersion	2.0
HKCR\\.kiv		KIV file
HKCR\\KIV file		KIV Quindex
HKCR\\KIV file\\Shell\\Open\\command		"$D\\KIV Quindex.exe" "%1"
HKCR\\KIV file\\DefaultIcon		$D\\KIV Quindex.exe,1
END
)

# Every value of a key as reg lists it: name TAB type TAB data, "(Default)"
# given as the empty name.
reg_values() {
  local key=$1 out line rest name after type data
  out=$(win reg query "$key") || return 1
  while IFS= read -r line; do
    [[ $line == "    "* ]] || continue
    rest=${line#    }
    name=${rest%%    REG_*}
    after=${rest#"$name"    }
    type=${after%%    *}
    if [ "$after" = "$type" ]; then data=""; else data=${after#"$type"    }; fi
    [ "$name" = "(Default)" ] && name=""
    printf '%s\t%s\t%s\n' "$name" "$type" "$data"
  done <<<"$out"
}

# Each key holds exactly the expected values, all REG_SZ.
declare -A reg_seen
while IFS= read -r key; do
  listing=$(reg_values "$key") || { fail "reg finds no key $key"; continue; }
  # The key goes in through the environment: awk -v would read its backslashes
  # as escapes, and awks differ in what they make of "\S".
  want=$(k=$key awk -F'\t' '$1 == ENVIRON["k"] { print $2 "\tREG_SZ\t" $3 }' <<<"$expected" | sort)
  got=$(sort <<<"$listing")
  [ "$got" = "$want" ] || fail "$key holds"$'\n'"$got"$'\n'"instead of"$'\n'"$want"
  while IFS= read -r line; do  # name TAB type TAB data; the name may be empty
    reg_seen["$key"$'\t'"${line%%$'\t'*}"]=${line#*$'\t'*$'\t'}
  done <<<"$listing"
done < <(cut -f1 <<<"$expected" | uniq)

# The program's own reads agree with reg.
own=$(tr -d '\r' <"$work/own-reads.txt")
[ "$(wc -l <<<"$own")" = "$(wc -l <<<"$expected")" ] || fail "own reads cover $(wc -l <<<"$own") values"
while IFS= read -r line; do  # key TAB name TAB data; the name may be empty
  key=${line%%$'\t'*} rest=${line#*$'\t'}
  name=${rest%%$'\t'*} data=${rest#*$'\t'}
  [ "${reg_seen["$key"$'\t'"$name"]-<missing>}" = "$data" ] ||
    fail "ReadRegString read '$data' for $key '$name', reg shows '${reg_seen["$key"$'\t'"$name"]-<missing>}'"
done <<<"$own"

# lnk_field FILE FIELD: the field as lnkinfo reports it.
lnk_field() { sed -n "s/^\t$2\t*: \(.*\)\$/\1/p" <<<"$1" | head -n 1; }
check_link() {  # UNIX_PATH TARGET WORKING_FOLDER DESCRIPTION ARGUMENTS
  local info
  info=$(lnkinfo "$1" 2>&1) || { fail "lnkinfo cannot read $1: $info"; return; }
  [ "$(lnk_field "$info" 'Local path')" = "$2" ] || fail "$1: target '$(lnk_field "$info" 'Local path')'"
  [ "$(lnk_field "$info" 'Working directory')" = "$3" ] || fail "$1: working folder '$(lnk_field "$info" 'Working directory')'"
  [ "$(lnk_field "$info" 'Description')" = "$4" ] || fail "$1: description '$(lnk_field "$info" 'Description')'"
  [ "$(lnk_field "$info" 'Command line arguments')" = "$5" ] || fail "$1: arguments '$(lnk_field "$info" 'Command line arguments')'"
}

# A machine-wide registration's shortcuts go into the common folders.
shell_folders='HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
folders=$(reg_values "$shell_folders") || fail "reg finds no $shell_folders"
for folder in 'Common Programs' 'Common Desktop'; do
  where=$(n=$folder awk -F'\t' '$1 == ENVIRON["n"] { print $3 }' <<<"$folders")
  [ -n "$where" ] || { fail "no $folder shell folder"; continue; }
  check_link "$(win winepath -u "$where\\KIV Quindex.lnk")" "$D\\KIV Quindex.exe" "$D\\" 'KIV Quindex' ''
done
check_link "$work/upper.LNK" 'C:\Apps\Notes\Notes.exe' 'C:\Apps\Notes\' 'Upper case' ''
check_link "$work/lower.lnk" 'C:\Apps\Notes\Notes.exe' 'C:\Apps\Notes\' 'Lower case' ''
check_link "$work/mixed.Lnk" 'C:\Apps\Notes\Notes.exe' 'C:\Apps\Notes\' 'Mixed case' '/open "a b.kiv"'

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "registry values and shortcuts as expected"
