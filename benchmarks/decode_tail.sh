#!/usr/bin/env bash
# decode_tail.sh - the default worker count against one worker on the decoding side, medians and
# the slow runs, from rounds that run every command once each, alternately:
#   benchmarks/decode_tail.sh [-r ROUNDS] [-b BIG_FILE] NAME=PATH/TO/kwo [NAME=PATH/TO/kwo ...]
# A median can hide a long tail: what one slow run in ten costs shows only over many runs, and
# only when the commands compared share the machine's moments, so each round runs every command
# once, in reversed order every other round. Commands: `cat F.kwo | kwo -d -c | cat` (the
# decoding pipe; F about 150 MB of real files, benchmarks/corpus.sh), `kwo -d F.kwo OUT` (to a
# file, against cp of the decoded file), `kwo -t F.kwo`, each with the default and with -T1 (-T4
# for -t), and the pipe's floor `cat F | cat`. Prints min, median, 90th percentile and max per
# command, and the ratios of medians and of 90th percentiles: default to -T1 (to cp for -d), -T1 to -T4 for -t.
set -euo pipefail
rounds=30; big=""
while getopts "r:b:" o; do case $o in r) rounds=$OPTARG ;; b) big=$(realpath "$OPTARG") ;; *) exit 2 ;; esac; done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r ROUNDS] [-b FILE] NAME=KWO..." >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
builds=()
for a in "$@"; do builds+=("${a%%=*}=$(realpath "${a#*=}")"); done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; cd "$work"
if [ -z "$big" ]; then
  "$here/benchmarks/corpus.sh" corpus 66 >/dev/null
  cat corpus/* > big; rm -rf corpus; big=$work/big
fi
first=${builds[0]#*=}
"$first" -q -f -T1 "$big" big.kwo
cat "$big" big.kwo > /dev/null

python3 - "$rounds" "$big" "${builds[@]}" <<'PY'
import statistics, subprocess, sys, time
rounds, big, builds = int(sys.argv[1]), sys.argv[2], [a.split('=', 1) for a in sys.argv[3:]]
cmds = [('floor', f'cat {big} | cat > /dev/null'), ('cp', f'rm -f c.dat; cp {big} c.dat')]
for name, kwo in builds:
    for t in ('', '-T1'):
        cmds.append((f'{name} pipe {t or "default"}', f'cat big.kwo | {kwo} -q {t} -d -c | cat > /dev/null'))
        cmds.append((f'{name} -d {t or "default"}', f'rm -f o.dat; {kwo} -q {t} -d big.kwo o.dat'))
    for t in ('-T1', '-T4'):
        cmds.append((f'{name} -t {t}', f'{kwo} -q {t} -t big.kwo'))
times = {label: [] for label, _ in cmds}
for _, c in cmds: subprocess.run(c, shell=True, executable='/bin/bash', check=True)
for r in range(rounds):
    for label, c in (cmds if r % 2 == 0 else cmds[::-1]):
        t = time.perf_counter()
        subprocess.run(c, shell=True, executable='/bin/bash', check=True)
        times[label].append(time.perf_counter() - t)
def stats(label):
    t = sorted(times[label]); return t[0], statistics.median(t), t[int(len(t) * 0.9)], t[-1]
print(f'{rounds} rounds')
print('| command | min | median | p90 | max |'); print('|---|---|---|---|---|')
for label, _ in cmds:
    print(f'| {label} | ' + ' | '.join(f'{x * 1000:.1f} ms' for x in stats(label)) + ' |')
print()
for name, _ in builds:
    for what, base, other in (('pipe', 'pipe -T1', 'pipe default'), ('-d', 'cp', '-d default')):
        b = stats(base if base == 'cp' else f'{name} {base}'); o = stats(f'{name} {other}')
        print(f'{name} {what}: {other} / {base}: median {o[1] / b[1]:.2f}, p90 {o[2] / b[2]:.2f}')
    one, four = stats(f'{name} -t -T1'), stats(f'{name} -t -T4')
    print(f'{name} -t: -T1 / -T4: median x{one[1] / four[1]:.2f}, p90 x{one[2] / four[2]:.2f}')
    f = stats('floor'); p = stats(f'{name} pipe default')
    print(f'{name} pipe default / floor: median {p[1] / f[1]:.2f}')
PY
