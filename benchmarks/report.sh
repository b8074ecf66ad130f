#!/usr/bin/env bash
# report.sh - makes the benchmark table and chart of the README, in one command.
#   benchmarks/report.sh [--smoke] [--out DIR] [--build DIR] [--readme FILE] [FILE...]
#
# 1. builds the release tool and kwo_bench_peers (build-report/ unless --build says otherwise);
# 2. takes the FILEs given, or makes a corpus of real files from this machine (corpus.sh): licence texts,
#    a tar of the C headers, the shared libraries (MB per file: KWO_CORPUS_MB, default 40);
# 3. runs the block codec beside its peers on one core (kwo_bench_peers), then the whole commands
#    side by side (commands.sh: the first FILE, concatenated corpus, and a copy of /usr/include
#    for -r when it is there);
# 4. writes doc/benchmarks.md and doc/benchmark-chart.svg (render.py) and puts the chart and the
#    codec table into the README between its benchmark markers.
#
# --smoke is for CI: a megabyte of input, one short pass each, the results in a temporary folder
# (or --out), the README left alone; it checks that every piece still runs, never the figures.
# A full run takes about ten minutes; keep the machine otherwise quiet while it runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
smoke=0 out="" build="$top/build-report" readme="$top/README.md" files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1; shift ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --readme) readme=$2; shift 2 ;;
    -*) echo "usage: report.sh [--smoke] [--out DIR] [--build DIR] [--readme FILE] [FILE...]" >&2; exit 2 ;;
    *) files+=("$(realpath "$1")"); shift ;;
  esac
done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
if [ "$smoke" = 1 ]; then
  out=${out:-$work/out}; readme=""
else
  out=${out:-$top/doc}
fi
mkdir -p "$out"

echo "== building the release tool and the peer comparison in $build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKWO_BUILD_TESTS=OFF -DKWO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kwo_cli kwo_bench_peers >/dev/null
kwo=$build/kwo

if [ ${#files[@]} -eq 0 ]; then
  mb=${KWO_CORPUS_MB:-40}
  [ "$smoke" = 1 ] && mb=1
  echo "== corpus: $mb MB each of text, source and binaries"
  mapfile -t files < <(KWO_DATAGEN="$build/kwo_datagen" "$here/corpus.sh" "$work/corpus" "$mb")
fi

echo "== the block codec beside its peers (one core)"
if [ "$smoke" = 1 ]; then
  "$build/benchmarks/kwo_bench_peers" -s 0 -r 1 "${files[@]}" > "$work/peers.tsv"
else
  "$build/benchmarks/kwo_bench_peers" -s 1 -r 3 "${files[@]}" > "$work/peers.tsv"
fi

commands=""
if command -v hyperfine >/dev/null; then
  echo "== whole commands"
  cat "${files[@]}" > "$work/all.dat"
  tree=/usr/include
  if [ "$smoke" = 1 ] || [ ! -d "$tree" ]; then
    tree=$work/tree; mkdir -p "$tree/a/b"
    for i in $(seq 1 40); do head -c $((i * 997)) "$work/all.dat" > "$tree/a/f$i"; cp "$tree/a/f$i" "$tree/a/b/g$i"; done
  fi
  mkdir -p "$work/commands"
  smokeFlag=(); [ "$smoke" = 1 ] && smokeFlag=(--smoke)
  "$here/commands.sh" "${smokeFlag[@]}" "$kwo" "$work/all.dat" "$tree" "$work/commands"
  commands=$work/commands
else
  echo "== whole commands left out: hyperfine is not installed"
fi

echo "== writing $out/benchmarks.md and $out/benchmark-chart.svg"
renderArgs=(--peers "$work/peers.tsv" --out "$out" --command "benchmarks/report.sh")
[ -n "$commands" ] && renderArgs+=(--commands "$commands")
[ -n "$readme" ] && renderArgs+=(--readme "$readme")
python3 "$here/render.py" "${renderArgs[@]}"
if [ "$smoke" = 1 ]; then
  for f in benchmarks.md benchmark-chart.svg; do [ -s "$out/$f" ] || { echo "report.sh: $f was not written" >&2; exit 1; }; done
  grep -q '^| \*\*kwo\*\* | 1 |' "$out/benchmarks.md" || { echo "report.sh: the table has no kwo level 1 row" >&2; exit 1; }
  echo "report smoke run passed"
fi
