# SPDX-License-Identifier: BSD-3-Clause
"""Ctrl-C: a long call on the main thread ends early with a plain
KeyboardInterrupt and leaves nothing behind; a call on another thread runs
to its end. Run in a child interpreter, where the test owns the signals."""

import os
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent("""
    import os, signal, threading, time, tracemalloc
    import numpy as np
    import epitoolbox as ept

    # Python leaves Ctrl-C ignored where its parent ignored it (a shell's
    # background job): the test installs the usual handler itself.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    rng = np.random.default_rng(0)
    y = rng.standard_normal((600000, 20))
    t = rng.standard_normal(600000)
    w = rng.uniform(0.5, 2, y.shape)
    reference = ept.supcone(y, t, w)
    # A whole call's time, warm, the shortest of three.
    full = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        ept.supcone(y, t, w)
        full = min(full, time.perf_counter() - start)

    def interrupt_after(seconds):
        threading.Timer(seconds, lambda: os.kill(os.getpid(), signal.SIGINT)).start()

    # On the main thread: interrupted 30% into the call. On a busy machine
    # the timer may fire late, after the call has ended: such a try is run
    # again, up to five times; one call must end early by the interrupt.
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    outcome = ["finished"]
    for attempt in range(5):
        interrupt_after(0.3 * full)
        start = time.perf_counter()
        try:
            try:
                ept.supcone(y, t, w)
            except KeyboardInterrupt as err:
                outcome = ["interrupted", type(err) is KeyboardInterrupt, isinstance(err, ept.Error),
                           time.perf_counter() - start < 0.8 * full]
            # A late signal is taken here, outside the call.
            time.sleep(full + 0.2)
        except KeyboardInterrupt:
            pass
        if outcome[0] == "interrupted" and outcome[3]:
            break
    print(*outcome)
    time.sleep(0.05)
    print("left", tracemalloc.get_traced_memory()[0] - before < 1 << 16)
    tracemalloc.stop()

    # The next call is whole.
    again = ept.supcone(y, t, w)
    print("again", all(np.array_equal(a, b) for a, b in zip(again, reference)))

    # On another thread: the signal waits for the main thread; the call ends whole.
    result = []
    worker = threading.Thread(target=lambda: result.append(ept.supcone(y, t, w)))
    worker.start()
    interrupt_after(0.3 * full)
    seen = False
    deadline = time.perf_counter() + 10 * full + 5
    while (worker.is_alive() or not seen) and time.perf_counter() < deadline:
        try:
            time.sleep(0.01)
        except KeyboardInterrupt:
            seen = True
    worker.join()
    print("thread", seen, len(result) == 1 and all(np.array_equal(a, b) for a, b in zip(result[0], reference)))
""")


def test_ctrl_c_ends_a_main_thread_call_and_spares_other_threads():
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n")[:4] == ["interrupted True False True", "left True", "again True",
                                          "thread True True"], run.stdout + run.stderr
