"""Compress a folder on a Dask cluster into one kwo stream that `kwo -d` restores.

    python3 compress_folder_dask.py FOLDER OUTPUT.kwo [--piece-size BYTES] [--level N] [--check-with KWO]

Why this works: a kwo stream is any sequence of frames, and a decoder gives the contents of
every frame one after another. So a folder can be cut into pieces (each file, a large file in
several pieces), every piece compressed into its own frame on whatever machine is free, and
the frames written out in order: the result is one valid stream, and `kwo -d OUTPUT.kwo`
restores the folder's files joined in order, exactly as one long compression would (only a
little larger, since no frame refers to another's data).

The cluster here is a local one: two worker processes and a scheduler on the loopback address
(127.0.0.1), the same program a real cluster runs. Each task is handed the file name and the
place of its piece and reads the piece itself, so the data crosses the network only once,
compressed. The results are written in piece order as they are gathered.

To find the files again, the stream ends with a skippable frame holding a list of the files
(name, size, frames), which `kwo -d` steps over and unpack() below reads. The example checks
its own result: it decodes the stream with the module, and with the tool when --check-with
names one, and compares it with the folder's files joined in order.
"""

import argparse
import json
import logging
import os
import struct
import subprocess
import sys

import kwo

SKIPPABLE_MAGIC = 0x184D2A50  # the first of the sixteen magic numbers of a skippable frame


def list_pieces(folder, piece_size):
    """The files under folder in sorted order, and the pieces (path, offset, length) they are cut
    into; an empty file is one empty piece, so that it has a frame of its own."""
    files, pieces = [], []
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            size = os.path.getsize(path)
            count = max(1, -(-size // piece_size))
            files.append({"name": os.path.relpath(path, folder), "size": size, "frames": count})
            pieces += [(path, i * piece_size, min(piece_size, size - i * piece_size)) for i in range(count)]
    return files, pieces


def compress_piece(path, offset, length, level):
    """Runs on a worker: one piece of one file, read there and compressed into one frame."""
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read(length)
    if len(data) != length:
        raise OSError(f"{path}: changed while being compressed")
    return kwo.compress(data, level)


def skippable_frame(payload):
    return struct.pack("<II", SKIPPABLE_MAGIC, len(payload)) + payload


def compress_folder(folder, output, piece_size=4 << 20, level=1):
    """Compresses folder into output on a local cluster; returns the list of files."""
    from dask.distributed import Client, LocalCluster

    files, pieces = list_pieces(folder, piece_size)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        paths, offsets, lengths = zip(*pieces)
        futures = client.map(compress_piece, paths, offsets, lengths, level=level, pure=False)
        with open(output, "wb") as out:
            for future in futures:  # in piece order
                out.write(future.result())
                future.release()
            out.write(skippable_frame(json.dumps(files).encode()))
    return files


def unpack(stream):
    """The files of a stream written by compress_folder, as {name: contents}."""
    # Each frame through its own decompressor; the list of files is the last (skippable) frame.
    frames, rest = [], stream
    while rest:
        d = kwo.KwoDecompressor()
        frames.append((rest, d.decompress(rest)))
        rest = d.unused_data
    listing_frame = frames[-1][0]
    files = json.loads(listing_frame[8:])
    contents, i = {}, 0
    for entry in files:
        contents[entry["name"]] = b"".join(data for _, data in frames[i : i + entry["frames"]])
        i += entry["frames"]
    return contents


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("output")
    parser.add_argument("--piece-size", type=int, default=4 << 20, help="bytes per piece (default 4 MB)")
    parser.add_argument("--level", type=int, default=1)
    parser.add_argument("--check-with", metavar="KWO", help="the kwo tool, to check that it restores the folder")
    args = parser.parse_args()

    files = compress_folder(args.folder, args.output, args.piece_size, args.level)
    originals = {f["name"]: read_file(os.path.join(args.folder, f["name"])) for f in files}
    joined = b"".join(originals[f["name"]] for f in files)
    stream = read_file(args.output)
    if kwo.decompress(stream) != joined:
        sys.exit("the stream does not decode to the folder's files")
    if unpack(stream) != originals:
        sys.exit("the files do not unpack from the stream")
    if args.check_with:
        restored = subprocess.run([args.check_with, "-d", "-c", "-q", args.output], capture_output=True, check=True)
        if restored.stdout != joined:
            sys.exit("kwo -d does not restore the folder's files")
    frames = sum(f["frames"] for f in files)
    print(f"{len(files)} files, {len(joined)} bytes, in {frames} frames of {os.path.getsize(args.output)} bytes: "
          f"one stream" + (", restored by kwo -d" if args.check_with else ""))


if __name__ == "__main__":
    main()
