#!/usr/bin/env bash
# workloads.sh - the default worker count against one worker on the workloads where a run handles
# many small things, on a large file, and through pipes; several builds side by side.
#   benchmarks/workloads.sh [-r RUNS] [-b BIG_FILE] NAME=PATH/TO/kwo [NAME=PATH/TO/kwo ...]
# Every workload is one hyperfine run holding every build's default and -T1, so the ratios come
# from one session. Workloads: -r over a copy of /usr/include; -m on 2000 files of 0-96 KB;
# -t -m on their outputs; -t of one file of 20000 concatenated frames of 3 bytes; the large
# file (default: about 150 MB of real files, benchmarks/corpus.sh) at -1, -9, -d and -t; 200 runs of
# `echo x | kwo`; the pipes `cat F | kwo -c` and `cat F.kwo | kwo -d -c | cat` against
# `cat F | cat`, the pipe's floor. Prints a table of medians and of default/-T1 ratios.
set -euo pipefail
runs=5; big=""
while getopts "r:b:" o; do case $o in r) runs=$OPTARG ;; b) big=$(realpath "$OPTARG") ;; *) exit 2 ;; esac; done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r RUNS] [-b FILE] NAME=KWO..." >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
names=(); tools=()
for a in "$@"; do names+=("${a%%=*}"); tools+=("$(realpath "${a#*=}")"); done
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; cd "$work"
k0=${tools[0]}

# ---- Inputs ---------------------------------------------------------------------------------
cp -r /usr/include tree
if [ -z "$big" ]; then
  "$here/benchmarks/corpus.sh" corpus 66 >/dev/null
  cat corpus/* > big; rm -rf corpus; big=$work/big
fi
python3 - "$big" <<'PY'
import random, sys, os
r = random.Random(7); src = open(sys.argv[1], 'rb').read(); os.mkdir('small')
for i in range(2000):
    n = r.randint(0, 96 * 1024); o = r.randint(0, len(src) - n)
    open(f'small/f{i:04d}', 'wb').write(src[o:o + n])
PY
"$k0" -q -f -T1 -m small/*
mkdir smallkwo; mv small/*.kwo smallkwo/
printf abc > three; "$k0" -q -f -T1 three three.kwo
python3 -c "open('frames.kwo','wb').write(open('three.kwo','rb').read() * 20000)"
"$k0" -q -f -T1 "$big" big.kwo
cat "$big" > /dev/null

# ---- Measurements -----------------------------------------------------------------------------
results=()
measure() {  # measure LABEL PREPARE TEMPLATE (TEMPLATE uses @K for the tool and @T for -T1 or nothing)
  local label=$1 prepare=$2 template=$3 cmds=() i t c
  for i in "${!tools[@]}"; do
    for t in "" "-T1"; do
      c=${template//@K/${tools[$i]}}; c=${c//@T/$t}
      cmds+=("$c")
    done
  done
  local args=(-N -w 1 -r "$runs" --export-json "$label.json")
  [[ $template == *"|"* || $template == *";"* || $template == *">"* || $template == *"*"* ]] && args=(-S bash -w 1 -r "$runs" --export-json "$label.json")
  if [ -n "$prepare" ]; then args+=(--prepare "$prepare"); fi
  hyperfine "${args[@]}" "${cmds[@]}" >/dev/null
  results+=("$label")
}
measure r "find tree -name '*.kwo' -delete" "@K -q @T -r tree"
measure m "find small -name '*.kwo' -delete" "@K -q @T -m small/*"
measure tm "" "@K -q @T -t -m smallkwo/*"
measure frames "" "@K -q @T -t frames.kwo"
measure big1 "" "@K -q -f @T -1 $big o.kwo"
measure big9 "" "@K -q -f @T -9 $big o.kwo"
measure bigd "rm -f o.dat" "@K -q -d -f @T big.kwo o.dat"
measure bigt "" "@K -q -t @T big.kwo"
measure echo "" "for i in \$(seq 200); do echo x | @K @T > /dev/null; done"
measure pipec "" "cat $big | @K @T -c > /dev/null"
measure piped "" "cat big.kwo | @K @T -d -c | cat > /dev/null"
hyperfine -S bash -w 1 -r "$runs" --export-json floor.json "cat $big | cat > /dev/null" >/dev/null

python3 - "${#tools[@]}" "${names[@]}" -- "${results[@]}" <<'PY'
import json, sys, statistics
n = int(sys.argv[1]); names = sys.argv[2:2 + n]; labels = sys.argv[3 + n:]
floor = statistics.median(json.load(open('floor.json'))['results'][0]['times'])
titles = {'r': '-r /usr/include copy', 'm': '-m 2000 files 0-96 KB', 'tm': '-t -m their outputs',
          'frames': '-t 20000 frames of 3 B', 'big1': 'big -1', 'big9': 'big -9', 'bigd': 'big -d',
          'bigt': 'big -t', 'echo': 'echo x | kwo, 200 times', 'pipec': 'cat F | kwo -c',
          'piped': 'cat F.kwo | kwo -d -c | cat'}
head = '| workload | ' + ' | '.join(f'{x} default | {x} -T1 | {x} ratio' for x in names) + ' |'
print(head); print('|' + '---|' * (1 + 3 * n))
for label in labels:
    res = json.load(open(label + '.json'))['results']
    med = [statistics.median(r['times']) for r in res]
    cells = []
    for i in range(n):
        d, t = med[2 * i], med[2 * i + 1]
        cells += [f'{d * 1000:.1f} ms', f'{t * 1000:.1f} ms', f'{d / t:.2f}']
    print(f'| {titles[label]} | ' + ' | '.join(cells) + ' |')
print(f'\npipe floor `cat F | cat > /dev/null`: {floor * 1000:.1f} ms')
for label in ('pipec', 'piped'):
    res = json.load(open(label + '.json'))['results']
    med = [statistics.median(r['times']) for r in res]
    print(titles[label] + ': ' + ', '.join(f'{names[i]} default {med[2 * i] / floor:.2f}x floor' for i in range(n)))
PY
