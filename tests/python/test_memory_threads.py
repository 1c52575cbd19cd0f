# SPDX-License-Identifier: BSD-3-Clause
"""Inputs are read in place and outputs made once (NumPy reports its
allocations to tracemalloc, so a hidden copy or a second output buffer
shows in the peak), and calls from several Python threads at once give the
bits of serial calls."""

import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import epitoolbox as ept

rng = np.random.default_rng(7)
P, N = 4096, 16
Y = rng.standard_normal((P, N))
T = rng.standard_normal(P)
W = rng.uniform(0.5, 2, (P, N))
IMG = rng.standard_normal((3, 64, 64))
NBR = rng.integers(0, 64 * 64, (64 * 64, 4)).astype(np.int32)
NW = rng.uniform(0, 1, (64 * 64, 4))
G = rng.standard_normal((64, 64, 3, 2))
F = rng.standard_normal((64, 64, 3, 4))
U, S, V = rng.standard_normal((256, 4, 4)), rng.standard_normal((256, 4)), rng.standard_normal((256, 4, 4))
X = rng.standard_normal((512, 64))
XW = rng.uniform(0.5, 2, 64)

CALLS = {
    "roundcone": (Y, T), "ridgecone": (Y, T), "supcone": (Y, T, W), "peakcone": (Y, T, W),
    "crestpull": (T, Y, W), "blockclip": (X, 10.0, XW), "gridgrad": (IMG,), "griddiv": (G,),
    "graphgrad": (IMG, NW, NBR), "graphdiv": (F, NW, NBR), "dyadsum": (U, S, V),
}


def outputs(result):
    return result if isinstance(result, tuple) else (result,)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_inputs_are_not_copied_and_outputs_made_once(name):
    f = getattr(ept, name)
    f(*CALLS[name])  # first call: imports and caches are behind us
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        result = outputs(f(*CALLS[name]))
        peak = tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()
    made = sum(r.nbytes for r in result)
    assert peak <= 1.05 * made + 4096, (peak, made)


def test_outputs_are_the_arrays_the_driver_filled():
    x, t = ept.roundcone(Y, T)
    # views of one allocation each, owning it through their base
    assert x.base is None or x.base.base is None
    assert not np.shares_memory(x, Y) and not np.shares_memory(t, T)


def test_calls_from_several_threads_give_the_serial_bits():
    names = sorted(CALLS) * 6
    serial = {name: [r.copy() for r in outputs(getattr(ept, name)(*CALLS[name]))] for name in CALLS}

    def run(name):
        return name, outputs(getattr(ept, name)(*CALLS[name]))

    with ThreadPoolExecutor(max_workers=8) as pool:
        for name, result in pool.map(run, names):
            for got, want in zip(result, serial[name]):
                np.testing.assert_array_equal(got.view(np.uint64), want.view(np.uint64))


def test_errors_in_threads_are_each_calls_own():
    def run(k):
        try:
            ept.roundcone(Y, T[: k % 3 + P - 2]) if k % 2 else ept.griddiv(Y)
        except ept.Error as err:
            return err.identifier
        return "ok"

    with ThreadPoolExecutor(max_workers=8) as pool:
        ids = list(pool.map(run, range(64)))
    for k, identifier in enumerate(ids):
        if k % 2 == 0:
            assert identifier == "epitoolbox:griddiv:bandCount"
        else:
            assert identifier == ("ok" if k % 3 + P - 2 == P else "epitoolbox:roundcone:incompatibleInputs")


def test_calls_leave_nothing_behind():
    # Successful calls, failing calls (an output made before the failing
    # check, in graphgrad's gateway order), out= calls and refused layouts,
    # many times: the traced memory comes back to where it was. (The first
    # rounds fill the interpreter's free lists, which hold up to 2000 tuples
    # of a size: they are not counted.)
    y, t = Y[:64], T[:64]
    small = np.zeros((4, 4))
    bad_nbr = np.full((16, 1), 99, dtype=np.int32)
    x_out, t_out = np.empty_like(y), np.empty(64)

    def round_of_calls():
        ept.roundcone(y, t)
        ept.supcone(y, t, out=(np.empty_like(y), t_out))
        for bad in ((small, np.ones((16, 1)), bad_nbr), (small.T, np.ones((16, 1)), bad_nbr)):
            try:
                ept.graphgrad(*bad)
            except ept.Error:
                pass
        try:
            ept.roundcone(y, t, out=(x_out, x_out[0]))
        except ept.Error:
            pass

    for _ in range(2500):
        round_of_calls()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(1000):
            round_of_calls()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert after - before < 4096, after - before


def test_the_interpreter_lock_is_let_go_while_a_driver_runs():
    # A long call on a worker thread; the main thread notes the time of each
    # of its own steps. Holding the lock through the driver would leave no
    # step of the main thread inside the call.
    import threading
    import time

    rng = np.random.default_rng(3)
    y, t, w = rng.standard_normal((300000, 16)), rng.standard_normal(300000), rng.uniform(0.5, 2, (300000, 16))
    span = []

    def worker():
        start = time.perf_counter()
        ept.supcone(y, t, w)
        span.extend((start, time.perf_counter()))

    steps = []
    thread = threading.Thread(target=worker)
    thread.start()
    while thread.is_alive():
        steps.append(time.perf_counter())
    thread.join()
    start, end = span
    margin = 0.1 * (end - start)
    inside = [s for s in steps if start + margin < s < end - margin]
    assert end - start > 0.02 and len(inside) > 10, (end - start, len(inside))


def _ridgecone_bits(y, t):
    x, s = ept.ridgecone(y, t)
    return x.tobytes() + s.tobytes()


def _ridgecone_bits_and_threads(y, t):
    import os

    bits = _ridgecone_bits(y, t)
    return bits, len(os.listdir("/proc/self/task"))


def test_threaded_calls_from_threads_and_a_forked_child_give_the_serial_bits():
    # Large enough for ridgecone's loop to run on its workers, which the
    # module keeps between calls: callers on several threads share them or
    # start their own, and a child forked after they started (the default
    # of multiprocessing on Linux) has none of them and must start afresh.
    import multiprocessing

    y = rng.standard_normal((1 << 15, 16))
    t = rng.standard_normal(1 << 15)
    x0, s0 = ept.roundcone(y, t)
    want = x0.tobytes() + s0.tobytes()
    assert _ridgecone_bits(y, t) == want
    with ThreadPoolExecutor(max_workers=4) as pool:
        assert all(got == want for got in pool.map(lambda _: _ridgecone_bits(y, t), range(24)))
    if "fork" not in multiprocessing.get_all_start_methods():
        return
    with multiprocessing.get_context("fork").Pool(1) as child:
        for _ in range(2):
            bits, threads = child.apply_async(_ridgecone_bits_and_threads, (y, t)).get(timeout=60)
            assert bits == want
            assert threads > 1  # workers of the child's own, kept after its call
