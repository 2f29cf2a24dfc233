#!/usr/bin/env bash
# Extraction race: the zip component's reader (kqzip extract) against Info-ZIP
# unzip on the same 200 MB archive of many files, in the same run, alternating
# the two and keeping each one's best time. Prints both times and the ratio
# (unzip's time over ours; 1.0 or more meets the target), then runs the
# in-memory zip benchmarks.
#   bench-zip.sh NATIVE_BUILD [WINDOWS_BUILD DIST]
# The data set is made once in NATIVE_BUILD/bench/zip-data (or KQ_ZIP_BENCH_DIR).
set -euo pipefail
native=$(cd "${1:?usage: bench-zip.sh NATIVE_BUILD}" && pwd)
kqzip=$native/tools/kqzip
rounds=${KQ_ZIP_BENCH_ROUNDS:-3}
work=${KQ_ZIP_BENCH_DIR:-$native/bench/zip-data}
archive=$work/bench-200mb.zip
mkdir -p "$work"
command -v unzip >/dev/null && command -v zip >/dev/null || { echo "bench-zip: unzip and zip are needed" >&2; exit 1; }
[ -x "$kqzip" ] || { echo "bench-zip: $kqzip not built" >&2; exit 1; }

if [ ! -f "$archive" ]; then
  echo "making the data set (once)..."
  rm -rf "$work/src"
  # About 6000 files of 1 KB to 200 KB in 60 folders; a third incompressible.
  python3 - "$work/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(6)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(5000)]
total = 0
i = 0
while total < 285 * 1024 * 1024:
    folder = os.path.join(root, 'dir%02d' % (i % 60))
    os.makedirs(folder, exist_ok=True)
    size = int(rng.paretovariate(1.2) * 8000) % 200000 + 1000
    if i % 3 == 0:
        data = rng.randbytes(size)
    else:
        text = ' '.join(rng.choice(words) for _ in range(size // 5))
        data = text.encode()[:size]
    with open(os.path.join(folder, 'file%05d.dat' % i), 'wb') as f:
        f.write(data)
    total += len(data)
    i += 1
print('%d files, %d MB' % (i, total >> 20))
PY
  (cd "$work/src" && zip -q -r -D "$archive.part" .)
  mv "$archive.part" "$archive"
  rm -rf "$work/src"
fi
echo "archive: $(du -m "$archive" | cut -f1) MB, $(unzip -Z1 "$archive" | wc -l) entries"

now() { date +%s.%N; }
best_kq=999999 best_uz=999999
for round in $(seq "$rounds"); do
  for tool in kqzip unzip; do
    out=$work/out-$tool
    rm -rf "$out"
    sync
    start=$(now)
    if [ $tool = kqzip ]; then
      "$kqzip" extract "$archive" "$out"
    else
      unzip -q -o "$archive" -d "$out"
    fi
    end=$(now)
    t=$(awk "BEGIN { print $end - $start }")
    printf 'round %d %-6s %.3f s\n' "$round" "$tool" "$t"
    if [ $tool = kqzip ]; then
      best_kq=$(awk "BEGIN { print ($t < $best_kq) ? $t : $best_kq }")
    else
      best_uz=$(awk "BEGIN { print ($t < $best_uz) ? $t : $best_uz }")
    fi
  done
done
diff -r -q "$work/out-kqzip" "$work/out-unzip" >/dev/null || { echo "bench-zip: the two extractions differ" >&2; exit 1; }
rm -rf "$work/out-kqzip" "$work/out-unzip"
ratio=$(awk "BEGIN { print $best_uz / $best_kq }")
missed=$(awk "BEGIN { print ($ratio < 1.00) ? \"  MISSED\" : \"\" }")
printf 'zip extraction: kqzip %.3f s, unzip %.3f s, ratio %.2f x unzip (target >= 1.00)%s\n' "$best_kq" "$best_uz" \
  "$ratio" "$missed"

if [ -x "$native/bench/zip_bench" ]; then
  "$native/bench/zip_bench" --benchmark_min_time=0.2
fi
[ -z "$missed" ]
