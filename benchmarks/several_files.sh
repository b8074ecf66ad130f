#!/usr/bin/env bash
# Several files in one run (-m, -r): kwo with one worker, eight and the default, side by side in
# one hyperfine run per workload, and zstd -r -T0 over the same tree.
#   several_files.sh PATH/TO/kwo [TREE [BASELINE]]
# TREE (default /usr/include) is copied; when it holds fewer than 5000 files a tree of 6000 files
# of mixed sizes is made instead. Needs hyperfine and zstd (installed with apt-get when missing).
# Prints the means and the ratios: -T8 against -T1 and zstd for -r, -d -r, -t -r and -m over
# 2000 files of 0-96 KB, and the default against -T1 where a run is small (tiny files, one byte,
# one file of 64 MB). With BASELINE (another build of kwo, say main's), its -T1 runs in the same
# hyperfine runs of -r, -d -r, -t -r and -m, and the table shows it against this build's -T1.
set -euo pipefail
binary=$(realpath "$1"); source_tree=${2:-/usr/include}; baseline=${3:+$(realpath "$3")}
for p in hyperfine zstd; do
  command -v $p >/dev/null || { apt-get update -qq && apt-get install -y -qq $p >/dev/null; }
done
w=$(mktemp -d); trap 'rm -rf "$w"' EXIT; cd "$w"
cp "$binary" kwo; kwo=$w/kwo  # a build running meanwhile does not change what is measured
# The baseline's -T1 command of each workload; none without a baseline (its mean then reads 0).
rb=(); db=(); tb=(); mb=()
if [ -n "$baseline" ]; then
  cp "$baseline" base
  rb=("$w/base -q -T1 -r tree"); db=("$w/base -q -d -T1 -r dtree"); tb=("$w/base -q -t -T1 -r dtree")
  mb=("$w/base -q -T1 -m small/*")
fi

# A tree of mixed sizes: the given one (its symbolic links followed, so that every name is a file
# of its own and --rm below leaves no link without its target), or one made here (text of every size from 0 to 300 KB,
# a few of several MB, in nested folders).
if [ "$(find "$source_tree" -type f 2>/dev/null | wc -l)" -ge 5000 ]; then
  cp -rL "$source_tree" tree
else
  python3 - <<'EOF'
import os, random
random.seed(7)
words = [bytes(random.choice(b'etaoinshrdlucmfwyp') for _ in range(random.randint(2, 9))) for _ in range(3000)]
for i in range(6000):
    folder = os.path.join('tree', 'd%d' % (i % 60), 'e%d' % (i % 7))
    os.makedirs(folder, exist_ok=True)
    size = random.choice([0, 1, 100, 1000, 5000, 20000, 60000, 300000]) if i % 500 else 3000000
    out = bytearray()
    while len(out) < size:
        out += random.choice(words) + b' '
    open(os.path.join(folder, 'f%d.txt' % i), 'wb').write(out[:size])
EOF
fi
files=$(find tree -type f | wc -l); bytes=$(du -sb tree | cut -f1)
cp -r tree ztree
# The compressed tree, for -d -r and -t -r: the frames only.
cp -r tree dtree && "$kwo" -q -T1 --rm -r dtree

# 2000 files of 0-96 KB.
mkdir small
python3 - <<'EOF'
import random
random.seed(11)
words = [bytes(random.choice(b'etaoinshrdlucmfwyp') for _ in range(random.randint(2, 9))) for _ in range(2000)]
for i in range(2000):
    size = random.randint(0, 96 * 1024)
    out = bytearray()
    while len(out) < size:
        out += random.choice(words) + b' '
    open('small/s%04d' % i, 'wb').write(out[:size])
EOF
mkdir tiny && for i in $(seq 200); do printf 'x%s' "$i" > tiny/t$i; done
printf 'x' > one
python3 -c "
import random; random.seed(3)
w = [bytes(random.choice(b'etaoinshrdlu') for _ in range(random.randint(2, 9))) for _ in range(5000)]
out = bytearray()
while len(out) < 64 << 20: out += random.choice(w) + b' '
open('big', 'wb').write(out[:64 << 20])"

mean() { python3 -c "import json; print(' '.join('%.5f' % r['mean'] for r in json.load(open('$1'))['results']))"; }
clean='find tree -name "*.kwo" -delete'
hyperfine -w 1 -r 7 --export-json r.json -p "$clean; find ztree -name '*.zst' -delete" \
  "$kwo -q -T1 -r tree" "$kwo -q -T8 -r tree" "$kwo -q -r tree" "zstd -q -r -T0 ztree" "${rb[@]}" >/dev/null
read r1 r8 r0 rz rb _ <<< "$(mean r.json) 0"
hyperfine -w 1 -r 7 --export-json d.json -p "find dtree -type f ! -name '*.kwo' -delete" \
  "$kwo -q -d -T1 -r dtree" "$kwo -q -d -T8 -r dtree" "$kwo -q -d -r dtree" "${db[@]}" >/dev/null
read d1 d8 d0 db _ <<< "$(mean d.json) 0"
hyperfine -w 1 -r 7 --export-json t.json -p "find dtree -type f ! -name '*.kwo' -delete" \
  "$kwo -q -t -T1 -r dtree" "$kwo -q -t -T8 -r dtree" "$kwo -q -t -r dtree" "${tb[@]}" >/dev/null
read t1 t8 t0 tb _ <<< "$(mean t.json) 0"
hyperfine -w 1 -r 7 --export-json m.json -p 'rm -f small/*.kwo' \
  "$kwo -q -T1 -m small/*" "$kwo -q -T8 -m small/*" "$kwo -q -m small/*" "${mb[@]}" >/dev/null
read m1 m8 m0 mb _ <<< "$(mean m.json) 0"
hyperfine -w 2 -r 15 --export-json s.json -p 'rm -f tiny/*.kwo one.kwo' \
  "$kwo -q -T1 -m tiny/*" "$kwo -q -m tiny/*" "$kwo -q -T1 -m one tiny/t1" "$kwo -q -m one tiny/t1" \
  "$kwo -q -T1 one" "$kwo -q one" >/dev/null
read s1 s0 p1 p0 o1 o0 <<< "$(mean s.json)"
hyperfine -w 1 -r 5 --export-json b.json -p 'rm -f big.kwo' "$kwo -q -T1 big" "$kwo -q big" >/dev/null
read b1 b0 <<< "$(mean b.json)"

python3 - "$files" "$bytes" "$r1" "$r8" "$r0" "$rz" "$d1" "$d8" "$d0" "$t1" "$t8" "$t0" "$m1" "$m8" "$m0" \
  "$s1" "$s0" "$p1" "$p0" "$o1" "$o0" "$b1" "$b0" "$rb" "$db" "$tb" "$mb" <<'EOF'
import sys
files, size = int(sys.argv[1]), int(sys.argv[2])
r1, r8, r0, rz, d1, d8, d0, t1, t8, t0, m1, m8, m0, s1, s0, p1, p0, o1, o0, b1, b0, rb, db, tb, mb = map(float, sys.argv[3:])
ms = lambda x: f'{x * 1000:.1f} ms'
print(f'tree: {files} files, {size / 1e6:.0f} MB')
print(f'| workload | -T1 | -T8 | default | -T1/-T8 | -T1/default |')
print(f'|---|---|---|---|---|---|')
for name, one, eight, default in (('-r (compress)', r1, r8, r0), ('-d -r', d1, d8, d0), ('-t -r', t1, t8, t0),
                                  ('-m, 2000 files of 0-96 KB', m1, m8, m0)):
    print(f'| {name} | {ms(one)} | {ms(eight)} | {ms(default)} | x{one / eight:.2f} | x{one / default:.2f} |')
print(f'| zstd -q -r -T0 | | | {ms(rz)} | zstd/-T8 x{rz / r8:.2f} | |')
if rb > 0:
    print()
    print('| workload | baseline -T1 | -T1 | -T1/baseline |')
    print('|---|---|---|---|')
    for name, base, one in (('-r (compress)', rb, r1), ('-d -r', db, d1), ('-t -r', tb, t1),
                            ('-m, 2000 files of 0-96 KB', mb, m1)):
        print(f'| {name} | {ms(base)} | {ms(one)} | {one / base:.2f} |')
print()
print('| small runs | -T1 | default | default/-T1 |')
print('|---|---|---|---|')
for name, one, default in (('-m, 200 files of a few bytes', s1, s0), ('-m, two files of one byte', p1, p0),
                           ('one file of one byte', o1, o0), ('one file of 64 MB', b1, b0)):
    print(f'| {name} | {ms(one)} | {ms(default)} | {default / one:.2f} |')
EOF
