#!/usr/bin/env bash
# corpus.sh - a benchmark corpus of real files from this machine, the same on every run:
#   benchmarks/corpus.sh DIR [MB per file, default 40]
# writes DIR/text (licence and copyright texts: plain, repetitive English), DIR/source.tar (a tar
# of the C headers, in name order with fixed owners and times) and DIR/binaries (shared
# libraries: machine code and data), each cut to the size asked, and prints their names. A kind
# the machine has nothing of is left out; with none at all the synthetic generator's data stands
# in (KWO_DATAGEN names it).
set -euo pipefail
dir=${1:?usage: corpus.sh DIR [MB]}; mb=${2:-40}; bytes=$((mb * 1000000))
mkdir -p "$dir"
export LC_ALL=C
find /usr/share/common-licenses /usr/share/doc -type f \( -path '*common-licenses*' -o -name copyright \) 2>/dev/null \
  | sort | xargs cat 2>/dev/null | head -c "$bytes" > "$dir/text" || true
tar --sort=name --mtime=@0 --owner=0 --group=0 -cf - -C / usr/include 2>/dev/null | head -c "$bytes" > "$dir/source.tar" || true
find /usr/lib /usr/lib64 -maxdepth 2 -type f -name '*.so*' 2>/dev/null | sort | xargs cat 2>/dev/null \
  | head -c "$bytes" > "$dir/binaries" || true
found=0
for f in text source.tar binaries; do
  if [ -s "$dir/$f" ]; then echo "$dir/$f"; found=1; else rm -f "$dir/$f"; fi
done
if [ "$found" = 0 ]; then
  [ -n "${KWO_DATAGEN:-}" ] || { echo "corpus.sh: no files found and no KWO_DATAGEN to make some" >&2; exit 1; }
  "$KWO_DATAGEN" -g"${mb}M" -o "$dir/generated" && echo "$dir/generated"
fi
