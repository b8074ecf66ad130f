#!/usr/bin/env python3
"""render.py - turns the benchmark figures into the table and the chart the README shows.

    render.py --peers peers.tsv [--commands DIR] --out DIR [--readme README.md] [--command TEXT]

The peers file is kwo_bench_peers's output; its "all" rows (every file together) are the ones
drawn. The commands folder holds commands.sh's hyperfine JSON, one file per table. Written:

    OUT/benchmarks.md         the codec table and the whole-command tables, with the machine
    OUT/benchmark-chart.svg   compression speed against ratio (left) and decompression speed
                              against ratio (right), one point per codec and level, the levels of
                              one codec joined by a line

and, with --readme, the part of the README between the markers `<!-- benchmarks:begin -->` and
`<!-- benchmarks:end -->` is replaced by the chart, the codec table and the command that made
them. The chart is plain SVG written here, so no plotting package is needed: speeds on a
logarithmic axis (they span three orders of magnitude), ratios on a linear one.
"""
import argparse
import datetime
import html
import json
import math
import os
import platform
import re
import sys

COLOURS = {
    "kwo": "#d62728",
    "zstd": "#1f77b4",
    "snappy": "#2ca02c",
    "lzo1x": "#9467bd",
    "libdeflate": "#ff7f0e",
    "memcpy": "#7f7f7f",
}


def machine():
    model = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores" % (model, os.cpu_count() or 1)


def read_peers(path):
    rows = []
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            fields = dict(zip(header, line.rstrip("\n").split("\t")))
            if fields.get("file") != "all":
                continue
            rows.append({
                "codec": fields["codec"],
                "level": "" if fields["level"] == "-" else fields["level"],
                "bytes": int(fields["bytes"]),
                "ratio": float(fields["ratio"]),
                "compress": float(fields["compress_MBps"]),
                "decompress": float(fields["decompress_MBps"]),
            })
    return rows


def label(row):
    return row["codec"] + (" " + row["level"] if row["level"] else "")


def codec_table(rows):
    lines = ["| codec | level | ratio | compression MB/s | decompression MB/s |",
             "|---|---|---:|---:|---:|"]
    for r in rows:
        name = "**%s**" % r["codec"] if r["codec"] == "kwo" else r["codec"]
        lines.append("| %s | %s | %.3f | %.0f | %.0f |" % (name, r["level"] or "", r["ratio"], r["compress"], r["decompress"]))
    return "\n".join(lines)


TABLES = [("compress-1", "Compression, fast levels"), ("compress-9", "Compression, high levels"),
          ("decompress", "Decompression"), ("test", "Integrity test"), ("tree", "A tree of files, -r")]


def command_tables(folder):
    out = []
    for name, title in TABLES:
        path = os.path.join(folder, name + ".json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            results = json.load(f)["results"]
        if not results:
            continue
        base = results[0]["mean"]
        out.append("**%s**\n\n| command | mean | ± | vs. first |\n|---|---:|---:|---:|" % title)
        for r in results:
            out.append("| `%s` | %s | %s | %.2f |" % (r["command"], seconds(r["mean"]), seconds(r["stddev"] or 0.0),
                                                   r["mean"] / base))
        out.append("")
    return "\n".join(out)


def seconds(s):
    return "%.0f ms" % (s * 1000) if s < 10 else "%.1f s" % s


def nice_log_ticks(lo, hi):
    ticks = []
    e = math.floor(math.log10(lo))
    while 10 ** e <= hi * 1.0001:
        for m in (1, 2, 5):
            v = m * 10 ** e
            if lo <= v <= hi:
                ticks.append(v)
        e += 1
    return ticks


def panel(rows, key, title, x0, y0, w, h):
    """One scatter panel as SVG elements; speeds on a log axis, ratio on a linear one."""
    pts = [r for r in rows if r[key] > 0]
    rmax = max(r["ratio"] for r in pts)
    xlo, xhi = 0.8, math.ceil(rmax * 1.08 * 2) / 2
    slo = min(r[key] for r in pts) / 1.6
    shi = max(r[key] for r in pts) * 1.6
    ylo, yhi = math.log10(slo), math.log10(shi)

    def px(ratio):
        return x0 + (ratio - xlo) / (xhi - xlo) * w

    def py(speed):
        return y0 + h - (math.log10(speed) - ylo) / (yhi - ylo) * h

    e = ['<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#444"/>' % (x0, y0, w, h)]
    e.append('<text x="%d" y="%d" font-size="15" font-weight="bold">%s</text>' % (x0, y0 - 10, html.escape(title)))
    for v in nice_log_ticks(slo, shi):
        y = py(v)
        e.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>' % (x0, x0 + w, y, y))
        e.append('<text x="%d" y="%.1f" font-size="11" text-anchor="end">%g</text>' % (x0 - 5, y + 4, v))
    step = 0.5 if xhi - xlo <= 6 else 1.0
    tick = math.ceil(xlo / step) * step
    while tick <= xhi + 1e-9:
        x = px(tick)
        e.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="#eee"/>' % (x, x, y0, y0 + h))
        e.append('<text x="%.1f" y="%d" font-size="11" text-anchor="middle">%g</text>' % (x, y0 + h + 15, tick))
        tick += step
    e.append('<text x="%d" y="%d" font-size="12" text-anchor="middle">compression ratio</text>' % (x0 + w / 2, y0 + h + 34))
    e.append('<text x="%d" y="%d" font-size="12" text-anchor="middle" transform="rotate(-90 %d %d)">MB/s (log)</text>'
             % (x0 - 45, y0 + h / 2, x0 - 45, y0 + h / 2))
    for codec in dict.fromkeys(r["codec"] for r in pts):
        series = [r for r in pts if r["codec"] == codec]
        colour = COLOURS.get(codec, "#000")
        if len(series) > 1:
            path = " ".join("%.1f,%.1f" % (px(r["ratio"]), py(r[key])) for r in series)
            e.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="1.5" opacity="0.6"/>' % (path, colour))
        for r in series:
            x, y = px(r["ratio"]), py(r[key])
            radius = 5 if codec == "kwo" else 4
            e.append('<circle cx="%.1f" cy="%.1f" r="%d" fill="%s"><title>%s: ratio %.3f, %.0f MB/s</title></circle>'
                     % (x, y, radius, colour, html.escape(label(r)), r["ratio"], r[key]))
            if r["level"]:
                e.append('<text x="%.1f" y="%.1f" font-size="9" fill="%s">%s</text>'
                         % (x + 6, y - 4, colour, html.escape(r["level"].replace("--fast=", "f"))))
    return e


def chart(rows, caption):
    width, height = 1100, 520
    e = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
         'font-family="sans-serif">' % (width, height, width, height),
         '<rect width="100%" height="100%" fill="white"/>']
    shown = [r for r in rows if r["codec"] != "memcpy"]
    e += panel(shown, "compress", "Compression speed against ratio", 80, 50, 430, 380)
    e += panel(shown, "decompress", "Decompression speed against ratio", 620, 50, 430, 380)
    x = 80
    for codec in dict.fromkeys(r["codec"] for r in shown):
        e.append('<circle cx="%d" cy="%d" r="5" fill="%s"/>' % (x, 482, COLOURS.get(codec, "#000")))
        e.append('<text x="%d" y="%d" font-size="12">%s</text>' % (x + 9, 486, html.escape(codec)))
        x += 30 + 8 * len(codec)
    e.append('<text x="80" y="508" font-size="11" fill="#444">%s</text>' % html.escape(caption))
    e.append("</svg>")
    return "\n".join(e) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--peers", required=True)
    ap.add_argument("--commands")
    ap.add_argument("--out", required=True)
    ap.add_argument("--readme")
    ap.add_argument("--command", default="benchmarks/report.sh")
    args = ap.parse_args()

    rows = read_peers(args.peers)
    if not rows:
        sys.exit("render.py: no figures in %s" % args.peers)
    total = rows[0]["bytes"]
    when = datetime.date.today().isoformat()
    caption = "%s; one core, %.0f MB of text, source and binaries, %s; made by %s" % (machine(), total / 1e6, when, args.command)

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "benchmark-chart.svg"), "w") as f:
        f.write(chart(rows, caption))
    parts = ["# Benchmarks", "", "Made by `%s` on %s." % (args.command, caption.split(";")[0]), "",
             "## The block codec beside its peers", "",
             "One core, the input in memory in 4 MiB pieces, the fastest of repeated passes; "
             "every round trip checked. %.0f MB of text, source and binaries. MB = 10^6 bytes." % (total / 1e6), "",
             "![compression and decompression speed against ratio](benchmark-chart.svg)", "",
             codec_table(rows), ""]
    if args.commands:
        tables = command_tables(args.commands)
        if tables:
            parts += ["## Whole commands", "",
                      "File to file, each table one hyperfine run (commands in turn); the input in the page "
                      "cache. `kwo` without `-T` is the default number of workers.", "", tables]
    with open(os.path.join(args.out, "benchmarks.md"), "w") as f:
        f.write("\n".join(parts).rstrip() + "\n")

    if args.readme:
        with open(args.readme) as f:
            readme = f.read()
        block = "\n".join([
            "<!-- benchmarks:begin -->",
            "![compression and decompression speed against ratio](doc/benchmark-chart.svg)", "",
            "%s. The whole-command tables and every figure are in [doc/benchmarks.md](doc/benchmarks.md); "
            "`%s` makes them again." % (caption[0].upper() + caption[1:], args.command), "",
            codec_table(rows),
            "<!-- benchmarks:end -->"])
        new, count = re.subn(r"<!-- benchmarks:begin -->.*?<!-- benchmarks:end -->", lambda m: block, readme, flags=re.S)
        if count != 1:
            sys.exit("render.py: %s has no benchmarks markers" % args.readme)
        with open(args.readme, "w") as f:
            f.write(new)


if __name__ == "__main__":
    main()
