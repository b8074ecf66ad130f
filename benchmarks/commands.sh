#!/usr/bin/env bash
# commands.sh - whole commands side by side, file to file, one hyperfine run per table.
#   benchmarks/commands.sh [--smoke] KWO FILE TREE OUTDIR
# FILE is compressed and decompressed, TREE is compressed with -r; each table is one hyperfine run,
# so its commands take turns under the same conditions, and its JSON is written to OUTDIR
# (compress-1.json, compress-9.json, decompress.json, test.json, tree.json) for render.py.
#
# kwo runs with one worker (-T1), with its default and with one worker per processor (-T0); beside
# it zstd (all processors), gzip and pigz, and lzop, each where installed, and the floors every
# command pays: cp for writing the file, cat for reading it. Peers missing from the machine are
# left out of the tables rather than failing the run. --smoke: one run each, no warm-up, for CI.
set -euo pipefail
runs=5 warmup=1 slowRuns=3
if [ "${1:-}" = "--smoke" ]; then runs=1 warmup=0 slowRuns=1; shift; fi
[ $# -eq 4 ] || { echo "usage: commands.sh [--smoke] KWO FILE TREE OUTDIR" >&2; exit 2; }
kwo=$(realpath "$1"); input=$(realpath "$2"); tree=$(realpath "$3"); out=$(realpath "$4")
command -v hyperfine >/dev/null || { echo "commands.sh: needs hyperfine" >&2; exit 2; }
has() { command -v "$1" >/dev/null; }

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; cd "$work"
ln -s "$input" in.dat
"$kwo" -q -f -T1 in.dat in.kwo
"$kwo" -q -f -T1 -d in.kwo check.dat && cmp -s check.dat "$input" || { echo "commands.sh: round trip failed" >&2; exit 1; }
rm -f check.dat
has zstd && zstd -q -f -1 in.dat -o in.zst
has gzip && gzip -1 -c in.dat > in.gz
has lzop && lzop -q -f -1 in.dat -o in.lzo

# table NAME RUNS COMMAND...: one hyperfine run; each command is "label|command line".
table() {
  local name=$1 n=$2; shift 2
  local args=()
  for entry in "$@"; do args+=(-n "${entry%%|*}" "${entry#*|}"); done
  hyperfine -N -w "$warmup" -r "$n" --export-json "$out/$name.json" "${args[@]}" >/dev/null
}
sh_() { printf "sh -c '%s'" "$1"; }

c1=("kwo -1 -T1|$kwo -q -f -T1 -1 in.dat o.kwo" "kwo -1|$kwo -q -f -1 in.dat o.kwo" "kwo -1 -T0|$kwo -q -f -T0 -1 in.dat o.kwo")
has zstd && c1+=("zstd -1 -T0|zstd -q -f -1 -T0 in.dat -o o.zst")
has lzop && c1+=("lzop -1|lzop -q -f -1 in.dat -o o.lzo")
has pigz && c1+=("pigz -1|$(sh_ 'exec pigz -1 -c in.dat > o.gz')")
has gzip && c1+=("gzip -1|$(sh_ 'exec gzip -1 -c in.dat > o.gz')")
c1+=("cp (write floor)|$(sh_ 'rm -f c.dat; exec cp in.dat c.dat')")
table compress-1 "$runs" "${c1[@]}"

c9=("kwo -9 -T1|$kwo -q -f -T1 -9 in.dat o.kwo" "kwo -9|$kwo -q -f -9 in.dat o.kwo" "kwo -9 -T0|$kwo -q -f -T0 -9 in.dat o.kwo")
has zstd && c9+=("zstd -9 -T0|zstd -q -f -9 -T0 in.dat -o o.zst")
has pigz && c9+=("pigz -9|$(sh_ 'exec pigz -9 -c in.dat > o.gz')")
table compress-9 "$slowRuns" "${c9[@]}"

d=("kwo -d -T1|$(sh_ "rm -f o.dat; exec $kwo -q -d -f -T1 in.kwo o.dat")" "kwo -d|$(sh_ "rm -f o.dat; exec $kwo -q -d -f in.kwo o.dat")"
   "kwo -d -T0|$(sh_ "rm -f o.dat; exec $kwo -q -d -f -T0 in.kwo o.dat")")
has zstd && d+=("zstd -d|$(sh_ 'rm -f z.dat; exec zstd -q -d -f in.zst -o z.dat')")
has lzop && d+=("lzop -d|$(sh_ 'exec lzop -q -d -c in.lzo > l.dat')")
has pigz && d+=("pigz -d|$(sh_ 'exec pigz -d -c in.gz > g.dat')")
has gzip && d+=("gzip -d|$(sh_ 'exec gzip -d -c in.gz > g.dat')")
d+=("cp (write floor)|$(sh_ 'rm -f c.dat; exec cp in.dat c.dat')")
table decompress "$runs" "${d[@]}"

t=("kwo -t -T1|$kwo -q -t -T1 in.kwo" "kwo -t|$kwo -q -t in.kwo" "kwo -t -T0|$kwo -q -t -T0 in.kwo")
has zstd && t+=("zstd -t|zstd -q -t in.zst")
has lzop && t+=("lzop -t|lzop -q -t in.lzo")
has gzip && t+=("gzip -t|gzip -t in.gz")
t+=("cat (read floor)|$(sh_ 'exec cat in.dat > /dev/null')")
table test "$runs" "${t[@]}"

# -r over a fresh copy of the tree each run, so every run finds the same files and no outputs;
# links are left out (a copied relative link may point nowhere, which the peers count as failures).
cp -r "$tree" tree
find tree -type l -delete
prep="sh -c 'rm -rf w && cp -r tree w'"
r=("kwo -r -T1|$kwo -q -f -T1 -r w" "kwo -r|$kwo -q -f -r w" "kwo -r -T0|$kwo -q -f -T0 -r w")
has zstd && r+=("zstd -r -T0|zstd -q -f -T0 -r w")
has gzip && r+=("gzip -r|gzip -f -r w")
args=()
for entry in "${r[@]}"; do args+=(-n "${entry%%|*}" "${entry#*|}"); done
hyperfine -N -w "$warmup" -r "$slowRuns" --prepare "$prep" --export-json "$out/tree.json" "${args[@]}" >/dev/null
