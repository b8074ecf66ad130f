#!/usr/bin/env bash
# threads.sh - the tool with several workers against one, file to file, with hyperfine.
#   benchmarks/threads.sh PATH/TO/kwo FILE [RUNS]
# Compression at -1 and -9, decompression against cp of the decoded file (the write floor) and
# the test mode, each table in one hyperfine run, then the ratios. Keep FILE in the page cache
# (the first run reads it) and the machine otherwise quiet: the figures are wall-clock times.
set -euo pipefail
kwo=$(realpath "$1"); input=$(realpath "$2"); runs=${3:-7}
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; cd "$work"
"$kwo" -q -f -T1 "$input" in.kwo
"$kwo" -q -f -d -T1 in.kwo in.dat
cmp -s in.dat "$input" || { echo "round trip failed" >&2; exit 1; }
mean() { python3 -c "import json,sys; print(' '.join('%.4f' % r['mean'] for r in json.load(open(sys.argv[1]))['results']))" "$1"; }
hyperfine -N -w 1 -r "$runs" --export-json fast.json \
  "$kwo -q -f -T1 -1 $input o.kwo" "$kwo -q -f -T4 -1 $input o.kwo" "$kwo -q -f -T8 -1 $input o.kwo" \
  "$kwo -q -f -T0 -1 $input o.kwo" >/dev/null
read f1 f4 f8 f0 <<< "$(mean fast.json)"
hyperfine -N -w 0 -r 3 --export-json high.json "$kwo -q -f -T1 -9 $input o.kwo" "$kwo -q -f -T8 -9 $input o.kwo" >/dev/null
read h1 h8 <<< "$(mean high.json)"
hyperfine -N -w 1 -r "$runs" --export-json dec.json \
  "sh -c 'rm -f o.dat; exec $kwo -q -d -f -T1 in.kwo o.dat'" "sh -c 'rm -f o.dat; exec $kwo -q -d -f -T0 in.kwo o.dat'" \
  "sh -c 'rm -f c.dat; exec cp in.dat c.dat'" "$kwo -q -t -T1 in.kwo" "$kwo -q -t -T4 in.kwo" >/dev/null
read d1 d0 cp t1 t4 <<< "$(mean dec.json)"
python3 - "$f1" "$f4" "$f8" "$f0" "$h1" "$h8" "$d1" "$d0" "$cp" "$t1" "$t4" <<'PY'
import sys
f1, f4, f8, f0, h1, h8, d1, d0, cp, t1, t4 = map(float, sys.argv[1:])
ms = lambda x: f'{x * 1000:.0f} ms'
print(f'-1: -T1 {ms(f1)}, -T4 {ms(f4)}, -T8 {ms(f8)}, -T0 {ms(f0)}   -9: -T1 {ms(h1)}, -T8 {ms(h8)}')
print(f'-d: -T1 {ms(d1)}, -T0 {ms(d0)}, cp {ms(cp)}   -t: -T1 {ms(t1)}, -T4 {ms(t4)}')
print(f'ratios: -1 -T1/-T4 x{f1 / f4:.2f}  -9 -T1/-T8 x{h1 / h8:.2f}  -d -T0/cp {d0 / cp:.2f}  -t -T1/-T4 x{t1 / t4:.2f}')
PY
