#!/usr/bin/env bash
# placements.sh - the codec micro-benchmark (codec.cc) for two builds of the library, side by
# side, in several code placements, and the mean ratio of every row across the placements.
#
#   placements.sh [-p PLACEMENTS] [-n RUNS] [-c CPU] BASE_LIB NEW_LIB [-- BENCH_ARGS...] FILE...
#
# BASE_LIB and NEW_LIB are libkwo.a files (an older commit's build and the current one). For
# each placement (a padding of 16 * k bytes in front of the library's code) the harness is
# linked against both; the runs alternate base, new, base, new ... pinned to one CPU, and each
# row keeps its median per placement. Printed: per row the base and new medians in MB/s of
# the first placement, the new/base ratio in every placement, and their mean, which is the
# figure to quote: a change whose ratio moves with the placement is within the placement noise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
placements=4; runs=3; cpu=2
while [ $# -gt 0 ]; do
  case "$1" in
    -p) placements=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    -c) cpu=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || { echo "usage: placements.sh [-p N] [-n RUNS] [-c CPU] BASE_LIB NEW_LIB [-- ARGS...] FILE..." >&2; exit 2; }
base=$(realpath "$1"); new=$(realpath "$2"); shift 2
benchArgs=()
if [ "${1:-}" = "--" ]; then
  shift
  while [ $# -gt 0 ] && [ -z "${files_started:-}" ]; do
    case "$1" in
      -r|-m|-o) benchArgs+=("$1" "$2"); shift 2 ;;
      *) files_started=1 ;;
    esac
  done
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for k in $(seq 0 $((placements - 1))); do
  for side in base new; do
    lib=$base; [ $side = new ] && lib=$new
    g++ -std=c++20 -O2 -DKWO_BENCH_PAD=$((16 * k)) -I"$here/../include" -o "$work/$side.$k" \
      "$here/codec.cc" "$lib" -lpthread
  done
done
for r in $(seq 1 "$runs"); do
  for k in $(seq 0 $((placements - 1))); do
    for side in base new; do
      taskset -c "$cpu" "$work/$side.$k" "${benchArgs[@]}" "$@" | sed "s/^/$side $k /" >> "$work/results"
    done
  done
done
python3 - "$work/results" "$placements" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 5 and f[-1] == "MB/s":
        rows[(f[2], f[3], f[0], int(f[1]))].append(float(f[4]))
    elif "FAILED" in line:
        print("FAILED:", line.strip())
placements = int(sys.argv[2])
keys = sorted({(r, n) for (r, n, _, _) in rows}, key=lambda k: (k[1], k[0]))
print(f"{'row':8} {'file':12} {'base':>9} {'new':>9}  " + " ".join(f"p{k:<5}" for k in range(placements)) + "   mean")
for r, n in keys:
    ratios = []
    for k in range(placements):
        b, w = rows.get((r, n, "base", k)), rows.get((r, n, "new", k))
        if b and w: ratios.append(statistics.median(w) / statistics.median(b))
    b0, w0 = statistics.median(rows[(r, n, "base", 0)]), statistics.median(rows[(r, n, "new", 0)])
    print(f"{r:8} {n:12} {b0:9.1f} {w0:9.1f}  " + " ".join(f"{x:6.3f}" for x in ratios) +
          f"  {statistics.mean(ratios):6.3f}")
PY
