"""Threads: the C library works with the interpreter lock released, so calls run at the same
time; every result must still be exact, and objects shared between threads take turns."""

import threading
from concurrent.futures import ThreadPoolExecutor

import kwo
from conftest import sample


def test_calls_from_many_threads_at_once_are_exact():
    inputs = [sample(50_000 + 70_001 * i, seed=i) for i in range(16)]
    expected = [kwo.compress(d) for d in inputs]

    def work(i):
        frame = kwo.compress(inputs[i])
        return frame == expected[i] and kwo.decompress(frame) == inputs[i] and kwo.decompress(frame, workers=2) == inputs[i]

    with ThreadPoolExecutor(8) as pool:
        assert all(pool.map(work, list(range(16)) * 3))


def test_one_compressor_fed_by_two_threads_takes_turns():
    # Four whole blocks per call, all alike: every call writes the same four independent blocks
    # (the first also the header), so the stream is right whatever order the calls took turns
    # in, as long as no two calls ran inside the compressor at once.
    piece = sample(4 * 65536, seed=51)
    c = kwo.KwoCompressor(block_size=65536)
    out, lock = [], threading.Lock()
    start = threading.Barrier(2)

    def feed():
        start.wait()
        for _ in range(20):
            produced = c.compress(piece)
            with lock:
                out.append(produced)

    threads = [threading.Thread(target=feed) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.sort(key=len, reverse=True)  # the one with the header first
    assert len(set(out[1:])) == 1 and out[0].endswith(out[1])
    assert kwo.decompress(b"".join(out) + c.flush()) == piece * 40
