#!/usr/bin/env bash
# Setup benchmark under Wine: our setup program beside an NSIS installer that
# installs the same files (bench/installer/peer.nsi), for three products - the
# default one, a made-up 2 MB / 20-file one and a made-up 100 MB / 200-file
# one - all taking turns in one run (bench/installer/installer_bench.cpp).
# It compares the time to the first window (the splash against a trivial
# program's window, the dialog against NSIS's first window), the GUI install
# from the click on "Install" and our silent install against NSIS's silent
# install, the peak memory with a 200 MB archive against the default payload,
# and the sizes of the programs. It also times the uninstaller's silent
# removal (the uninstall entry's QuietUninstallString) of a made-up 3000-file
# product and of a made-up 20,000-file one (20 MB) against our silent install
# of the same archive, the two taking turns. And it times the Windows
# Installer package of the default and the 100 MB products (fspack msi,
# msiexec /i /qn) beside our silent install and NSIS's, with no target: the
# package is Windows Installer's to run. Prints each figure with its target
# and exits non-zero when one is missed.
#   bench-installer.sh NATIVE_BUILD WINDOWS_BUILD DIST
# KQ_BENCH_TURNS sets the number of turns (default 15). The 20,000-file
# product takes about half a minute a turn, so it runs on its own, for
# KQ_BENCH_LARGE_TURNS turns (default 3). The made-up products are made
# once, in WINDOWS_BUILD/bench-installer; the installers each run.
# KQ_BENCH_BASELINE names a revision of this repository (default 92dcb2c,
# the last build before one large entry was inflated on every core): its
# programs are built once, in WINDOWS_BUILD/bench-baseline, and its setup
# for the default, the 100 MB and the 3000-file products takes turns with
# ours, so that what a change costs at start-up and in the install is
# measured in the same run. KQ_BENCH_BASELINE=none leaves it out.
set -euo pipefail
native=$(cd "$1" && pwd) windows=$(cd "$2" && pwd) dist=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
work=$windows/bench-installer
state=$windows/bench-wine
turns=${KQ_BENCH_TURNS:-15}
large_turns=${KQ_BENCH_LARGE_TURNS:-3}
baseline=${KQ_BENCH_BASELINE:-92dcb2c}
mkdir -p "$work"

# The previous build, from the repository's own history, built as main is.
if [ "$baseline" != none ]; then
  base=$windows/bench-baseline/$baseline
  if [ ! -f "$base/dist/setup-stub.exe" ]; then
    echo "building $baseline for the comparison (once)..."
    rm -rf "$base" && mkdir -p "$base/src"
    git -C "$root" archive "$baseline" | tar -x -C "$base/src"
    make -C "$base/src" dist NATIVE="$base/native" WINDOWS="$base/win32" >"$base/build.log" 2>&1 ||
      { echo "bench-installer.sh: $baseline does not build; see $base/build.log" >&2; exit 1; }
    mv "$base/src/dist" "$base/dist"
  fi
fi

# The peer is Debian's NSIS; only the benchmark needs it, so it is installed here.
if ! command -v makensis >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nsis
fi

# Each product NAME gets NAME/files, exactly what an install leaves in its
# folder (the product's files and the zip component's two libraries), our
# setup program NAME/setup.exe and the peer NAME/nsis.exe.
libraries_of() { cp "$1/zipdll.dll" "$1/unzdll.dll" "$2/"; }
libraries() { libraries_of "$dist" "$1"; }
peer() { makensis -V1 -DFILES="$work/$1/files" -DOUTFILE="$work/$1/nsis.exe" "$root/bench/installer/peer.nsi"; }

rm -rf "$work/default" && mkdir -p "$work/default/files"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$dist/product.zip" "$work/default/files"
libraries "$work/default/files"
cp "$dist/setup.exe" "$work/default/setup.exe"
peer default

# The made-up products carry the default product's two programs too, as the
# packer requires of a product archive: this build's, packed again when they
# change, since the removal is timed with the uninstaller that was installed.
programs=("$work/default/files/KIV Quindex.exe" "$work/default/files/uninstall.exe")
made_up() {
  local name=$1 megabytes=$2 count=$3 dir=$work/$1
  if [ ! -f "$dir/product-with-programs.zip" ]; then
    echo "making the $megabytes MB / $count-file product (once)..."
    rm -rf "$dir" && mkdir -p "$dir"
    python3 "$root/bench/installer/make_product.py" "$dir/files" "$megabytes" "$count" "$megabytes"
  fi
  if ! cmp -s "${programs[0]}" "$dir/files/KIV Quindex.exe" || ! cmp -s "${programs[1]}" "$dir/files/uninstall.exe" ||
    [ ! -f "$dir/product-with-programs.zip" ]; then
    cp "${programs[@]}" "$dir/files/"
    "$native/tools/kqzip" create "$dir/product.zip.part" "${programs[@]}" "$dir"/files/part-*.dat
    mv "$dir/product.zip.part" "$dir/product-with-programs.zip"
  fi
  libraries "$dir/files"
  "$dist/fspack" build --stub "$dist/setup-stub.exe" --zipdll "$dist/zipdll.dll" --unzdll "$dist/unzdll.dll" \
    --zip "$dir/product-with-programs.zip" -o "$dir/setup.exe"
}
# The Windows Installer package of a product's setup program: NAME/kiv.msi.
package() { "$dist/fspack" msi "$work/$1/setup.exe" --out "$work/$1/kiv.msi" >/dev/null; }
for product in 2mb:2:20 100mb:100:200 3000:31:3000; do
  IFS=: read -r name megabytes count <<<"$product"
  made_up "$name" "$megabytes" "$count"
  peer "$name"
done
package default
package 100mb
# The 3000-file product with every tenth file changed, for an upgrade that
# replaces a part of the files.
changed=$work/3000-changed
if [ ! -f "$changed/product-with-programs.zip" ] ||
  [ "$work/3000/product-with-programs.zip" -nt "$changed/product-with-programs.zip" ]; then
  rm -rf "$changed" && mkdir -p "$changed" && cp -a "$work/3000/files" "$changed/files"
  python3 -c 'import glob, sys
for path in sorted(glob.glob(sys.argv[1] + "/part-*.dat"))[::10]:
    data = open(path, "rb").read()
    open(path, "wb").write(data[::-1])' "$changed/files"
  "$native/tools/kqzip" create "$changed/product.zip.part" "$changed/files/KIV Quindex.exe" \
    "$changed/files/uninstall.exe" "$changed"/files/part-*.dat
  mv "$changed/product.zip.part" "$changed/product-with-programs.zip"
fi
"$dist/fspack" build --stub "$dist/setup-stub.exe" --zipdll "$dist/zipdll.dll" --unzdll "$dist/unzdll.dll" \
  --zip "$changed/product-with-programs.zip" -o "$changed/setup.exe"
# Many more files, about 1 KB each, for the removal alone: no peer.
made_up 20000 20 20000
# One large file, against the copy floor alone.
made_up 300mb 300 1
# The previous build's setup carries its own libraries; what it installs
# differs from ours in those only.
if [ "$baseline" != none ]; then
  for name in 100mb 3000; do
    "$base/dist/fspack" build --stub "$base/dist/setup-stub.exe" --zipdll "$base/dist/zipdll.dll" \
      --unzdll "$base/dist/unzdll.dll" --zip "$work/$name/product-with-programs.zip" -o "$work/$name/setup-baseline.exe"
    rm -rf "$work/$name/files-baseline" && cp -al "$work/$name/files" "$work/$name/files-baseline"
    rm -f "$work/$name/files-baseline"/{zipdll,unzdll}.dll && libraries_of "$base/dist" "$work/$name/files-baseline"
  done
  cp "$base/dist/setup.exe" "$work/default/setup-baseline.exe"
fi

# For the memory figures: a setup program carrying a 200 MB archive of
# incompressible data, beside the default payload.
if [ ! -f "$work/big-with-programs.zip" ]; then
  head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/payload.bin"
  "$native/tools/kqzip" create "$work/big.zip.part" "${programs[@]}" "$work/payload.bin"
  mv "$work/big.zip.part" "$work/big-with-programs.zip"
  rm -f "$work/payload.bin"
fi
"$dist/fspack" build --stub "$dist/setup-stub.exe" --zipdll "$dist/zipdll.dll" --unzdll "$dist/unzdll.dll" \
  --zip "$work/big-with-programs.zip" -o "$work/setup-200mb.exe"

"$here/wine.sh" setup "$state" >/dev/null
trap '"$here/wine.sh" cleanup "$state"' EXIT
z() { echo "Z:${1//\//\\}"; }
ours_marks='splash=KIV Quindex Setup|dialog=KIV Quindex One Step Install'
jobs=(
  window trivial "$(z "$windows/bench/startup/trivial_window.exe")" 'window=Trivial Window'
  window bare "$(z "$windows/bench/startup/bare_setup.exe")" 'splash=Bare Splash|window=Bare Setup Windows'
)
for name in default 2mb 100mb; do
  files=$(z "$work/$name/files")
  jobs+=(
    install "ours-$name" "$(z "$work/$name/setup.exe")" "$ours_marks" "C:\\Bench installs\\ours $name" "$files"
    window "nsis-$name" "$(z "$work/$name/nsis.exe")" 'window=*'
    silent "ours-silent-$name" "$(z "$work/$name/setup.exe")" "C:\\Bench installs\\ours silent $name" "$files" \
      'KIV Quindex One Step Install' quoted
    silent "nsis-silent-$name" "$(z "$work/$name/nsis.exe")" "C:\\Bench installs\\nsis $name" "$files" '*' nsis
  )
  if [ -f "$work/$name/kiv.msi" ]; then
    jobs+=(msi "msi-silent-$name" "$(z "$work/$name/kiv.msi")" "C:\\Bench installs\\msi $name" "$files")
  fi
done
jobs+=(window ours-200mb "$(z "$work/setup-200mb.exe")" "$ours_marks")
if [ "$baseline" != none ]; then
  jobs+=(
    window base-default "$(z "$work/default/setup-baseline.exe")" "$ours_marks"
    install base-100mb "$(z "$work/100mb/setup-baseline.exe")" "$ours_marks" "C:\\Bench installs\\base 100mb" \
      "$(z "$work/100mb/files-baseline")"
  )
  for name in 100mb 3000; do
    jobs+=(silent "base-silent-$name" "$(z "$work/$name/setup-baseline.exe")" "C:\\Bench installs\\base silent $name" \
      "$(z "$work/$name/files-baseline")" 'KIV Quindex One Step Install' quoted)
  done
fi
# Many small files: silent installs only, beside the copy floor; and the floor
# of the 100 MB product.
files=$(z "$work/3000/files")
jobs+=(
  silent ours-silent-3000 "$(z "$work/3000/setup.exe")" "C:\\Bench installs\\ours silent 3000" "$files" \
    'KIV Quindex One Step Install' quoted
  silent nsis-silent-3000 "$(z "$work/3000/nsis.exe")" "C:\\Bench installs\\nsis 3000" "$files" '*' nsis
  uninstall ours-uninstall-3000 "$(z "$work/3000/setup.exe")" "C:\\Bench installs\\ours uninstall 3000" "$files"
  upgrade ours-upgrade-3000 "$(z "$work/3000/setup.exe")" "$(z "$work/3000/setup.exe")" \
    "C:\\Bench installs\\ours upgrade 3000" "$files" 'KIV Quindex One Step Install' quoted
  upgrade nsis-upgrade-3000 "$(z "$work/3000/nsis.exe")" "$(z "$work/3000/nsis.exe")" \
    "C:\\Bench installs\\nsis upgrade 3000" "$files" '*' nsis
  upgrade ours-upgrade-3000-changed "$(z "$work/3000/setup.exe")" "$(z "$changed/setup.exe")" \
    "C:\\Bench installs\\ours upgrade 3000 changed" "$(z "$changed/files")" 'KIV Quindex One Step Install' quoted
  upgrade ours-upgrade-100mb "$(z "$work/100mb/setup.exe")" "$(z "$work/100mb/setup.exe")" \
    "C:\\Bench installs\\ours upgrade 100mb" "$(z "$work/100mb/files")" 'KIV Quindex One Step Install' quoted
)
files=$(z "$work/300mb/files")
jobs+=(
  silent ours-silent-300mb "$(z "$work/300mb/setup.exe")" "C:\\Bench installs\\ours silent 300mb" "$files" \
    'KIV Quindex One Step Install' quoted
)
for name in 100mb 3000 300mb; do
  jobs+=(floor "floor-$name" "$(z "$windows/bench/installer/copy_floor.exe")" "$(z "$work/$name/files")" \
    "C:\\Bench installs\\floor $name")
done

out=$("$here/wine.sh" exec "$state" "$windows/bench/installer/installer_bench.exe" "$turns" "${jobs[@]}" | tr -d '\r')
echo "$out"
# The install's transaction against the same components run plainly, with the
# 100 MB / 200-file product.
transaction=$("$here/wine.sh" exec "$state" "$windows/bench/installer/transaction_bench.exe" "$turns" \
  "$(z "$work/100mb/setup.exe")" 'C:\Bench installs\transaction' | tr -d '\r')
echo "$transaction"
out=$(printf '%s\n%s' "$out" "$transaction")
# The 20,000-file product's install and removal, taking turns, on their own.
large=$("$here/wine.sh" exec "$state" "$windows/bench/installer/installer_bench.exe" "$large_turns" \
  uninstall ours-uninstall-20000 "$(z "$work/20000/setup.exe")" 'C:\Bench installs\ours uninstall 20000' \
  "$(z "$work/20000/files")" | tr -d '\r')
echo "$large"
out=$(printf '%s\n%s' "$out" "$large")

size() { stat -c %s "$1"; }
sizes=$(
  for name in default 2mb 100mb; do
    printf 'ours-%s\tsize\t%s\tbytes\n' "$name" "$(size "$work/$name/setup.exe")"
    printf 'nsis-%s\tsize\t%s\tbytes\n' "$name" "$(size "$work/$name/nsis.exe")"
  done
  for f in setup-stub.exe zipdll.dll unzdll.dll; do printf '%s\tsize\t%s\tbytes\n' "$f" "$(size "$dist/$f")"; done
)

printf '%s\n%s\n' "$out" "$sizes" | awk -F'\t' -v turns="$turns" -v large_turns="$large_turns" -v baseline="$baseline" '
  { v[$1 " " $2] = $3; unit[$1 " " $2] = $4 }
  function shown(k) { return (unit[k] == "ms" ? sprintf("%.1f", v[k]) : sprintf("%d", v[k])) " " unit[k] }
  # One figure: a / b, with its target when there is one.
  function ratio(what, a, b, target,   r, text, line) {
    if (!(a in v) || !(b in v)) { printf "%s: not measured\n", what; missed++; return }
    r = v[a] / v[b]
    # A third decimal where two would round a miss onto its target.
    text = sprintf("%.2f", r)
    if (target != "" && r > target && text + 0 <= target) text = sprintf("%.3f", r)
    line = sprintf("%s: %s (%s / %s", what, text, shown(a), shown(b))
    if (target == "") { print line ")"; return }
    if (r <= target) print line sprintf("; target <= %.2f)", target)
    else { print line sprintf("; target <= %.2f)  MISSED", target); missed++ }
  }
  function most(what, k, target) {
    if (v[k] <= target) printf "%s: %s (target <= %d)\n", what, shown(k), target
    else { printf "%s: %s (target <= %d)  MISSED\n", what, shown(k), target; missed++ }
  }
  function apart(what, a, b, target,   d) {
    d = v[a] - v[b]; if (d < 0) d = -d
    printf "%s: %d KiB apart (%s / %s; target within %d KiB)%s\n", what, d, shown(a), shown(b), target, \
      d <= target ? "" : "  MISSED"
    if (d > target) missed++
  }
  END {
    n = split("default 2mb 100mb", names, " ")
    title["default"] = "default product"; title["2mb"] = "2 MB / 20 files"; title["100mb"] = "100 MB / 200 files"
    printf "\n-- start-up, from process creation (medians of %d turns)\n", turns
    for (i = 1; i <= n; i++) {
      p = names[i]
      ratio("splash / trivial window, " title[p], "ours-" p " splash", "trivial window", 1.10)
      if (("ours-" p " splash_missed") in v)
        printf "  (the splash came and went unseen in %d of %d turns)\n", v["ours-" p " splash_missed"], turns
      ratio("dialog / NSIS first window, " title[p], "ours-" p " dialog", "nsis-" p " window", 1.00)
      # From the window showing until it first answers a message (WM_NULL).
      answer = "ours-" p " dialog_answer"
      if (answer in v) most("dialog answers after showing, " title[p], answer, 10)
      else { printf "dialog answers after showing, %s: not measured\n", title[p]; missed++ }
      ratio("dialog answers after showing / NSIS first window, " title[p], answer, "nsis-" p " window_answer")
    }
    ratio("dialog / trivial window, default product", "ours-default dialog", "trivial window")
    ratio("dialog / trivial window, 200 MB archive", "ours-200mb dialog", "trivial window")
    ratio("bare splash / trivial window (the least a splash started this way takes)", "bare splash", "trivial window")
    ratio("splash, default product / bare splash (what the program adds)", "ours-default splash", "bare splash")
    ratio("bare setup windows / trivial window (what the windows alone take)", "bare window", "trivial window")
    ratio("dialog, default product / bare setup windows (what the program adds)", "ours-default dialog", "bare window")
    apart("peak private bytes at the dialog, 200 MB archive vs default product", "ours-200mb peak_private",
          "ours-default peak_private", 2048)
    apart("peak working set at the dialog, 200 MB archive vs default product", "ours-200mb peak_working_set",
          "ours-default peak_working_set", 2048)
    if ("base-default dialog" in v) {
      printf "\n-- against the previous build (%s), taking turns with it\n", baseline
      ratio("dialog / previous build, default product", "ours-default dialog", "base-default dialog", 1.05)
      ratio("dialog / previous build, 100 MB / 200 files", "ours-100mb dialog", "base-100mb dialog", 1.05)
      ratio("GUI install from the click / previous build, 100 MB / 200 files", "ours-100mb install",
            "base-100mb install", 1.05)
      ratio("silent install / previous build, 100 MB / 200 files", "ours-silent-100mb silent",
            "base-silent-100mb silent", 1.05)
      ratio("silent install / previous build, 3000 files (31 MB)", "ours-silent-3000 silent",
            "base-silent-3000 silent", 1.05)
    }
    printf "\n-- install, into a fresh folder each turn\n"
    for (i = 1; i <= n; i++) {
      p = names[i]
      ratio("GUI install from the click / NSIS silent install, " title[p], "ours-" p " install",
            "nsis-silent-" p " silent", p == "100mb" ? 0.20 : "")
      if (("ours-silent-" p " silent") in v && v["ours-silent-" p " silent"] == "unavailable") {
        printf "silent install: not available yet, %s (setup.exe /S %s)\n", title[p], unit["ours-silent-" p " silent"]
      } else {
        ratio("silent install / GUI install from the click, " title[p], "ours-silent-" p " silent", "ours-" p " install")
        ratio("silent install / NSIS silent install, " title[p], "ours-silent-" p " silent", "nsis-silent-" p " silent")
      }
    }
    printf "\n-- the Windows Installer package (msiexec /i /qn), beside setup.exe /S, taking turns; no target\n"
    split("default 100mb", packaged, " ")
    for (i = 1; i <= 2; i++) {
      p = packaged[i]
      ratio("package install / NSIS silent install, " title[p], "msi-silent-" p " silent", "nsis-silent-" p " silent")
      ratio("setup.exe /S / NSIS silent install, " title[p], "ours-silent-" p " silent", "nsis-silent-" p " silent")
      ratio("package install / setup.exe /S, " title[p], "msi-silent-" p " silent", "ours-silent-" p " silent")
    }
    printf "\n-- against the copy floor: the same files copied with CopyFileW on as many threads as the extraction uses\n"
    ratio("silent install / copy floor, 3000 files (31 MB)", "ours-silent-3000 silent", "floor-3000 floor", 1.50)
    ratio("silent install / copy floor, 100 MB / 200 files", "ours-silent-100mb silent", "floor-100mb floor", 2.00)
    ratio("silent install / copy floor, one 300 MB file", "ours-silent-300mb silent", "floor-300mb floor", 2.50)
    ratio("silent install / NSIS silent install, 3000 files (31 MB)", "ours-silent-3000 silent", "nsis-silent-3000 silent")
    printf "\n-- upgrades: the silent install over an installation, against a fresh one and NSIS over its own\n"
    ratio("upgrade / fresh install, 3000 files, the same archive", "ours-upgrade-3000 upgrade",
          "ours-silent-3000 silent", 1.20)
    ratio("upgrade / NSIS upgrade, 3000 files, the same archive", "ours-upgrade-3000 upgrade",
          "nsis-upgrade-3000 upgrade", 0.30)
    ratio("upgrade with a tenth of the files changed / fresh install, 3000 files", "ours-upgrade-3000-changed upgrade",
          "ours-silent-3000 silent", 1.20)
    ratio("upgrade / fresh install, 100 MB / 200 files, the same archive", "ours-upgrade-100mb upgrade",
          "ours-silent-100mb silent", 1.20)
    printf "\n-- the silent removal (QuietUninstallString) against the silent install of the same archive\n"
    ratio("silent uninstall / silent install, 3000 files (31 MB; medians of " turns " turns)",
          "ours-uninstall-3000 uninstall", "ours-uninstall-3000 install", 2.00)
    ratio("silent uninstall / silent install, 20,000 files (20 MB; medians of " large_turns " turns)",
          "ours-uninstall-20000 uninstall", "ours-uninstall-20000 install", 2.00)
    printf "\n-- the install as a transaction, 100 MB / 200 files (medians of %d turns)\n", turns
    ratio("with the transaction / without, into a new folder", "transaction fresh", "plain fresh", 1.10)
    ratio("with the transaction / without, over an installation", "transaction upgrade", "plain upgrade", 1.10)
    ratio("with the transaction / without and writing in place, into a new folder", "transaction fresh",
          "plain less renames fresh")
    ratio("with the transaction / without and writing in place, over an installation", "transaction upgrade",
          "plain less renames upgrade")
    ratio("with the journal / without, into a new folder", "transaction fresh", "unjournalled fresh", 1.15)
    ratio("with the journal / without, over an installation", "transaction upgrade", "unjournalled upgrade", 1.25)
    printf "\n-- sizes\n"
    for (i = 1; i <= n; i++) {
      p = names[i]
      ratio("setup.exe / NSIS installer, " title[p], "ours-" p " size", "nsis-" p " size", p == "default" ? 2.00 : "")
    }
    most("setup-stub.exe", "setup-stub.exe size", 250000)
    most("zipdll.dll", "zipdll.dll size", 120000)
    most("unzdll.dll", "unzdll.dll size", 120000)
    exit (missed > 0)
  }'
