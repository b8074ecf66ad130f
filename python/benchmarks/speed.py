"""How fast the Python module is beside what it wraps and what it replaces.

    PYTHONPATH=build/python python3 python/benchmarks/speed.py [--build build] [--size-mb 100] [--runs 9]

Three comparisons, each run side by side in one process and reported as the ratio of medians
(module time / other time, so below 1 means the module is faster):

1. 100 MB through kwo.compress and kwo.decompress against the same C calls made through ctypes
   on the shared library of the same build (KWOF_encodeFrameStandalone, KWOP_decompressFrame):
   the cost of the module's layer. The C side is timed twice: into a buffer it reuses (its
   pages already mapped, the best a C program can do) and into a buffer it allocates per call,
   as the module must, since it hands out a new bytes object.
2. Messages of 1 KB (JSON log records), each compressed and decompressed on its own, against
   zlib at level 1.
3. Reading a 100 MB file through KwoFile against `kwo -d -c FILE > /dev/null`, with the tool's
   default workers and with -T1 (KwoFile decodes on one thread).

The data comes from the tree's kwo_datagen, so every run sees the same bytes. Runs alternate
between the two sides so that noise from other work on the machine falls on both.
"""

import argparse
import ctypes
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

import kwo


class Preferences(ctypes.Structure):
    _fields_ = [("blockSizeCode", ctypes.c_uint32), ("blockMode", ctypes.c_uint32),
                ("contentChecksumFlag", ctypes.c_uint32), ("frameType", ctypes.c_uint32),
                ("contentSize", ctypes.c_uint64), ("dictionaryId", ctypes.c_uint32),
                ("blockChecksumFlag", ctypes.c_uint32), ("compressionLevel", ctypes.c_int32),
                ("flushEachUpdate", ctypes.c_uint32), ("favorDecodeSpeed", ctypes.c_uint32),
                ("reserved", ctypes.c_uint32 * 3)]


def load_library(build):
    lib = ctypes.CDLL(os.path.join(build, "libkwo.so"))
    size_t, void_p = ctypes.c_size_t, ctypes.c_void_p
    lib.KWOF_frameBound.restype = size_t
    lib.KWOF_frameBound.argtypes = [size_t, ctypes.POINTER(Preferences)]
    lib.KWOF_encodeFrameStandalone.restype = size_t
    lib.KWOF_encodeFrameStandalone.argtypes = [void_p, size_t, void_p, size_t, ctypes.POINTER(Preferences)]
    lib.KWOP_decompressFrame.restype = size_t
    lib.KWOP_decompressFrame.argtypes = [void_p, size_t, void_p, size_t, void_p, size_t,
                                         ctypes.POINTER(size_t), ctypes.c_uint]
    libc = ctypes.CDLL(None)
    libc.malloc.restype = void_p
    libc.malloc.argtypes = [size_t]
    libc.free.argtypes = [void_p]
    return lib, libc


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def side_by_side(runs, **calls):
    """Median seconds of each call, the calls alternating run after run."""
    times = {name: [] for name in calls}
    for _ in range(runs):
        for name, call in calls.items():
            times[name].append(timed(call))
    return {name: statistics.median(values) for name, values in times.items()}


def report(title, medians, ours, *others):
    print(f"\n{title}")
    for name, seconds in medians.items():
        print(f"  {name:34s} {seconds * 1e3:10.3f} ms")
    for other in others:
        print(f"  ratio {ours} / {other}: {medians[ours] / medians[other]:.3f}")


def bulk(data, runs, lib, libc):
    n = len(data)
    prefs = Preferences(blockSizeCode=7, blockMode=1, contentChecksumFlag=1, compressionLevel=1)
    bound = lib.KWOF_frameBound(n, ctypes.byref(prefs))
    src = ctypes.c_char_p(data)
    reused = ctypes.create_string_buffer(bound)
    frame = kwo.compress(data)
    if ctypes.string_at(reused, lib.KWOF_encodeFrameStandalone(reused, bound, src, n, ctypes.byref(prefs))) != frame:
        sys.exit("the C call and the module do not write the same frame")

    def c_compress_fresh():
        dst = libc.malloc(bound)
        lib.KWOF_encodeFrameStandalone(dst, bound, src, n, ctypes.byref(prefs))
        libc.free(dst)

    medians = side_by_side(
        runs,
        **{"kwo.compress": lambda: kwo.compress(data),
           "C, reused buffer": lambda: lib.KWOF_encodeFrameStandalone(reused, bound, src, n, ctypes.byref(prefs)),
           "C, buffer per call": c_compress_fresh,
           "kwo.compress(workers=4)": lambda: kwo.compress(data, workers=4)})
    report(f"compress {n >> 20} MB (level 1, {len(frame) / n:.1%} of the input)", medians, "kwo.compress",
           "C, reused buffer", "C, buffer per call")

    for sized in (False, True):
        frame = kwo.compress(data, content_size=sized)
        fsrc = ctypes.c_char_p(frame)
        out = ctypes.create_string_buffer(n)
        consumed = ctypes.c_size_t()

        def c_decompress(dst):
            return lib.KWOP_decompressFrame(dst, n, fsrc, len(frame), None, 0, ctypes.byref(consumed), 1)

        def c_decompress_fresh():
            dst = libc.malloc(n)
            c_decompress(dst)
            libc.free(dst)

        assert c_decompress(out) == n and out.raw == data and kwo.decompress(frame) == data
        medians = side_by_side(
            runs,
            **{"kwo.decompress": lambda: kwo.decompress(frame),
               "C, reused buffer": lambda: c_decompress(out),
               "C, buffer per call": c_decompress_fresh,
               "kwo.decompress(workers=4)": lambda: kwo.decompress(frame, workers=4)})
        report(f"decompress {n >> 20} MB, content size {'stored' if sized else 'absent'}", medians,
               "kwo.decompress", "C, reused buffer", "C, buffer per call")


def log_messages(count, size):
    """Messages of `size` bytes as a log shipper sends them: JSON records, a few per message."""
    rng = random.Random(7)
    services = ["auth", "billing", "search", "images", "checkout", "profile"]
    paths = ["/api/v1/items", "/api/v1/users/{}", "/api/v2/orders/{}/lines", "/static/app.{}.js", "/health"]
    out = []
    for i in range(count):
        text = ""
        while len(text) < size:
            record = {"ts": 1767225600 + i * 17 + rng.randrange(17), "level": rng.choice(["INFO", "WARN", "DEBUG"]),
                      "service": rng.choice(services), "host": f"node-{rng.randrange(40):02d}",
                      "path": rng.choice(paths).format(rng.randrange(100000)), "status": rng.choice([200, 200, 204, 404]),
                      "latency_ms": round(rng.expovariate(1 / 40), 2), "request": f"{rng.getrandbits(64):016x}"}
            text += json.dumps(record) + "\n"
        out.append(text.encode()[:size])
    return out


def messages(runs):
    size, count = 1024, 2000
    batch = log_messages(count, size)
    ours = [kwo.compress(m) for m in batch]
    theirs = [zlib.compress(m, 1) for m in batch]
    assert [kwo.decompress(f) for f in ours] == batch
    print(f"\n{count} messages of {size} bytes: kwo frames {sum(map(len, ours)) / (count * size):.1%}, "
          f"zlib level 1 {sum(map(len, theirs)) / (count * size):.1%} of the input")
    medians = side_by_side(
        runs,
        **{"kwo.compress": lambda: [kwo.compress(m) for m in batch],
           "zlib.compress(level=1)": lambda: [zlib.compress(m, 1) for m in batch]})
    report("compress, per batch", medians, "kwo.compress", "zlib.compress(level=1)")
    medians = side_by_side(
        runs,
        **{"kwo.decompress": lambda: [kwo.decompress(f) for f in ours],
           "zlib.decompress": lambda: [zlib.decompress(f) for f in theirs]})
    report("decompress, per batch", medians, "kwo.decompress", "zlib.decompress")


def file_reading(data, runs, tool, folder):
    plain = os.path.join(folder, "data")
    with open(plain, "wb") as f:
        f.write(data)
    subprocess.run([tool, "-q", "-f", plain, plain + ".kwo"], check=True)
    compressed = plain + ".kwo"

    def read_in_pieces():
        with kwo.open(compressed) as f:
            while f.read(1 << 20):
                pass

    def read_whole(workers=1):
        with kwo.open(compressed, workers=workers) as f:
            f.read()

    def run_tool(*options):
        return lambda: subprocess.run([tool, "-d", "-c", "-q", *options, compressed], stdout=subprocess.DEVNULL,
                                      check=True)

    with kwo.open(compressed) as f:
        assert f.read() == data
    medians = side_by_side(
        runs,
        **{"KwoFile.read(1 MB) to the end": read_in_pieces,
           "KwoFile.read()": read_whole,
           "KwoFile(workers=8).read()": lambda: read_whole(8),
           "kwo -d -c > /dev/null": run_tool(),
           "kwo -d -c -T1 > /dev/null": run_tool("-T1")})
    report(f"reading a {len(data) >> 20} MB file ({os.path.getsize(compressed) >> 20} MB compressed)", medians,
           "KwoFile.read(1 MB) to the end", "kwo -d -c > /dev/null", "kwo -d -c -T1 > /dev/null")
    print(f"  ratio KwoFile.read() / kwo -d -c -T1: "
          f"{medians['KwoFile.read()'] / medians['kwo -d -c -T1 > /dev/null']:.3f}")
    print(f"  ratio KwoFile(workers=8).read() / kwo -d -c (8 workers here): "
          f"{medians['KwoFile(workers=8).read()'] / medians['kwo -d -c > /dev/null']:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the CMake build folder (libkwo.so, kwo, kwo_datagen)")
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    lib, libc = load_library(args.build)
    with tempfile.TemporaryDirectory() as folder:
        sample = os.path.join(folder, "sample")
        subprocess.run([os.path.join(args.build, "kwo_datagen"), f"-g{args.size_mb}M", "-o", sample], check=True,
                       stderr=subprocess.DEVNULL)
        with open(sample, "rb") as f:
            data = f.read()
        os.unlink(sample)
        print(f"kwo {kwo.__version__}, {len(data)} bytes of kwo_datagen data, medians of {args.runs} runs")
        bulk(data, args.runs, lib, libc)
        messages(args.runs)
        file_reading(data, args.runs, os.path.join(args.build, "kwo"), folder)


if __name__ == "__main__":
    main()
