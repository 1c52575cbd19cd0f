# SPDX-License-Identifier: BSD-3-Clause
"""The Python package's benchmarks, one table in Markdown:

- the fixed cost of a call: a one-pixel roundcone through the package, its
  raw gateway call, and with out=;
- every function at PIXELS pixels (--pixels, default 2**22): the call
  against np.empty of its outputs plus the call with out= on those fresh
  arrays (the driver on the same buffers, plus the gateway's checks), and
  against the vectorized NumPy code a user would write without the toolbox;
- the call with out= into buffers allocated once and reused, as a solver
  loop does, against the C++ driver alone on buffers allocated once
  (bench/driver_timer, on the same input bytes, asked for one run between
  every run of the call, so that the two alternate in the same run);
- the peak memory of a call beyond what was resident before it (NumPy's
  allocations, traced), against the bytes of its outputs.

Medians of alternated runs (--repeats). One thread: every serial function
runs on the calling thread, ridgecone on its four.
    python3 bench/python/bench_python.py [--pixels N] [--repeats R] [--driver-timer PATH]
"""

import argparse
import importlib
import os
import subprocess
import tempfile
import time
import tracemalloc

import numpy as np

import epitoolbox as ept


def median_time(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return float(np.median(times))


def alternated(fns, repeats):
    """Medians of runs of every fn, taken in turns."""
    times = [[] for _ in fns]
    for _ in range(repeats):
        for k, fn in enumerate(fns):
            start = time.perf_counter()
            fn()
            times[k].append(time.perf_counter() - start)
    return [float(np.median(t)) for t in times]


class DriverTimer:
    """The C++ driver alone on the case's input bytes: one run per request."""

    def __init__(self, program, name, arrays, dims):
        self.folder = tempfile.TemporaryDirectory(prefix="driver_timer.")
        for k, a in enumerate(arrays):
            np.ascontiguousarray(a).tofile(os.path.join(self.folder.name, f"{k}.bin"))
        self.process = subprocess.Popen([program, name, self.folder.name] + [str(d) for d in dims],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def run(self):
        self.process.stdin.write("run\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError(f"driver_timer ended (exit status {self.process.wait()})")
        return float(answer)

    def close(self):
        self.process.stdin.close()
        self.process.wait()
        self.folder.cleanup()


def timer_inputs(name, args):
    """The input arrays the driver reads and the sizes its gateway sees (MATLAB order)."""
    if name in ("roundcone", "ridgecone", "supcone", "peakcone"):
        return args, args[0].shape[::-1]
    if name == "crestpull":
        return args, args[1].shape[::-1]
    if name == "blockclip":
        return (args[0], np.array([args[1]]), args[2]), args[0].shape[::-1]
    if name == "gridgrad":
        return args, args[0].shape[::-1]
    if name == "griddiv":
        n, m, c, _ = args[0].shape
        return args, (m, n, c)
    if name == "graphgrad":
        x, w, nbr = args
        return args, x.shape[::-1] + (nbr.shape[1],)
    if name == "graphdiv":
        y, w, nbr = args
        n, m, c, k = y.shape  # (H, W, C, K): the gateway sees (K, C, W, H)
        return args, (m, n, c, k)
    if name == "dyadsum":
        return args, (args[0].shape[1], args[0].shape[0])
    raise KeyError(name)


def fixed_cost(repeats):
    y, s = np.array([3.0, 4.0]), np.array([0.0])
    call = importlib.import_module("epitoolbox._roundcone").call
    out = (np.empty(2), np.empty(()))
    n = 20000
    rows = []
    for label, fn in (("ept.roundcone(y, s)", lambda: ept.roundcone(y, s)),
                      ("epitoolbox._roundcone.call(2, (y, s))", lambda: call(2, (y, s))),
                      ("ept.roundcone(y, s, out=...)", lambda: ept.roundcone(y, s, out=out))):
        def batch():
            for _ in range(n):
                fn()
        rows.append((label, median_time(batch, repeats) / n * 1e6))
    return rows


# ---- the vectorized NumPy code a user would write without the toolbox ----
def np_roundcone(y, s):
    nu = np.sqrt(np.sum(y * y, axis=-1))
    t = np.where(nu <= s, s, np.where(nu <= -s, 0.0, (s + nu) / 2))
    scale = np.where(nu <= s, 1.0, np.where(nu <= -s, 0.0, t / np.where(nu > 0, nu, 1)))
    return y * scale[..., None], t


def np_linf_level(a, s):
    """The l-infinity epigraph level by sorting (the usual vectorized form)."""
    srt = -np.sort(-a, axis=-1)
    csum = np.cumsum(srt, axis=-1)
    k = np.arange(1, a.shape[-1] + 1)
    cand = (s[..., None] + csum) / (k + 1)
    nxt = np.concatenate([srt[..., 1:], np.zeros(a.shape[:-1] + (1,))], axis=-1)
    ok = cand >= nxt
    idx = np.argmax(ok, axis=-1)
    tau = np.take_along_axis(cand, idx[..., None], axis=-1)[..., 0]
    inside = srt[..., 0] <= s
    return np.where(inside, s, np.maximum(tau, 0.0))


def np_supcone(y, t):
    tau = np_linf_level(np.abs(y), t)
    return np.clip(y, -tau[..., None], tau[..., None]), tau


def np_crestpull(t, y):
    srt = -np.sort(-y, axis=-1)
    csum = np.cumsum(srt, axis=-1)
    k = np.arange(1, y.shape[-1] + 1)
    cand = (t[..., None] + csum) / (k + 1)
    nxt = np.concatenate([srt[..., 1:], np.full(y.shape[:-1] + (1,), -np.inf)], axis=-1)
    idx = np.argmax(cand >= nxt, axis=-1)
    tau = np.take_along_axis(cand, idx[..., None], axis=-1)[..., 0]
    return np.where(srt[..., 0] <= t, t, tau)


def np_peakcone(y, t, w):
    tau = np_crestpull(t, y)
    return np.minimum(y, tau[..., None] - w), tau


def np_blockclip(x, eta, w):
    """Sort every group, then bisection on the common mass (vectorized)."""
    a = -np.sort(-np.abs(x), axis=0)
    c = np.cumsum(a, axis=0)
    k = np.arange(1, a.shape[0] + 1)[:, None]
    if np.sum(w * a[0]) <= eta:
        return x.copy()

    def levels(v):
        mu = (c - v) / k
        nxt = np.vstack([a[1:], np.zeros((1, a.shape[1]))])
        idx = np.argmax(mu >= nxt, axis=0)
        m = mu[idx, np.arange(a.shape[1])]
        return np.where(c[-1] <= v, 0.0, np.maximum(m, 0.0))

    lo, hi = 0.0, float(c[-1].max())
    for _ in range(60):
        v = (lo + hi) / 2
        lo, hi = (v, hi) if np.sum(w * levels(v)) > eta else (lo, v)
    mu = levels((lo + hi) / 2)
    return np.clip(x, -mu, mu)


def np_gridgrad(x):
    g = np.zeros(x.shape[1:] + (x.shape[0], 2))
    g[:-1, :, :, 0] = np.moveaxis(np.diff(x, axis=1), 0, -1)
    g[:, :-1, :, 1] = np.moveaxis(np.diff(x, axis=2), 0, -1)
    return g


def np_griddiv(g):
    a, b = np.moveaxis(g[..., 0], -1, 0), np.moveaxis(g[..., 1], -1, 0)
    x = np.zeros(a.shape)
    x[:, :-1] -= a[:, :-1]
    x[:, 1:] += a[:, :-1]
    x[:, :, :-1] -= b[:, :, :-1]
    x[:, :, 1:] += b[:, :, :-1]
    return x


def np_graphgrad(x, w, nbr):
    flat = x.reshape(x.shape[0], -1)
    return ((flat[:, :, None] - flat[:, nbr]) * w).transpose(1, 0, 2).reshape(x.shape[1:] + (x.shape[0], nbr.shape[1]))


def np_graphdiv(y, w, nbr):
    P, K = nbr.shape
    C = y.shape[2]
    yw = y.reshape(P, C, K) * w[:, None, :]
    x = yw.sum(axis=2).T.copy()
    for c in range(C):
        x[c] -= np.bincount(nbr.ravel(), weights=yw[:, c, :].ravel(), minlength=P)
    return x.reshape((C,) + y.shape[:2])


def np_dyadsum(u, s, v):
    return np.matmul(np.swapaxes(v, -1, -2) * s[..., None, :], u)


def cases(pixels):
    rng = np.random.default_rng(0)
    side = int(round(np.sqrt(pixels)))
    y3 = rng.standard_normal((pixels, 3))
    y8 = rng.standard_normal((pixels, 8))
    t = rng.standard_normal(pixels)
    img = rng.standard_normal((1, side, side))
    nbr = rng.integers(0, side * side, (side * side, 4)).astype(np.int32)
    nw = rng.uniform(0, 1, (side * side, 4))
    bx = rng.standard_normal((1000, 1000))
    bw = np.ones(1000)
    eta = 0.1 * np.sum(bw * np.abs(bx).max(axis=0))
    u3, s3, v3 = rng.standard_normal((65536, 3, 3)), rng.standard_normal((65536, 3)), rng.standard_normal((65536, 3, 3))
    u2, s2, v2 = (rng.standard_normal((16, 256, 256)), rng.standard_normal((16, 256)),
                  rng.standard_normal((16, 256, 256)))
    g = ept.gridgrad(img)
    f = ept.graphgrad(img, nw, nbr)
    return [
        ("roundcone", (y3, t), np_roundcone, f"{pixels} pixels of 3"),
        ("ridgecone", (y3, t), np_roundcone, f"{pixels} pixels of 3"),
        ("supcone", (y8, t), np_supcone, f"{pixels} pixels of 8"),
        ("crestpull", (t, y8), np_crestpull, f"{pixels} pixels of 8"),
        ("peakcone", (y8, t, np.zeros_like(y8)), np_peakcone, f"{pixels} pixels of 8"),
        ("blockclip", (bx, eta, bw), np_blockclip, "1000 x 1000, 10% of the norm"),
        ("gridgrad", (img,), np_gridgrad, f"{side} x {side}"),
        ("griddiv", (g,), np_griddiv, f"{side} x {side}"),
        ("graphgrad", (img, nw, nbr), np_graphgrad, f"{side} x {side}, 4 neighbours"),
        ("graphdiv", (f, nw, nbr), np_graphdiv, f"{side} x {side}, 4 neighbours"),
        ("dyadsum", (u3, s3, v3), np_dyadsum, "65536 slices of 3 x 3"),
        ("dyadsum", (u2, s2, v2), np_dyadsum, "16 slices of 256 x 256"),
    ]


def peak_ratio(fn, args):
    result = fn(*args)
    made = sum(r.nbytes for r in (result if isinstance(result, tuple) else (result,)))
    del result
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    result = fn(*args)
    peak = tracemalloc.get_traced_memory()[1] - before
    tracemalloc.stop()
    return peak / made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pixels", type=int, default=2 ** 22)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--driver-timer", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                               "..", "..", "build", "bench", "driver_timer"))
    opts = parser.parse_args()
    print("#### Fixed cost of a call (one pixel), microseconds\n")
    print("| call | us |\n|---|---:|")
    for label, us in fixed_cost(opts.repeats):
        print(f"| `{label}` | {us:.2f} |")
    print(f"\n#### Every function at {opts.pixels} pixels: medians of {opts.repeats} alternated runs, ms\n")
    print("| function | case | call | np.empty + out= call | ratio | out= call, reused buffers | driver alone "
          "| ratio | vectorized NumPy | speed-up | peak / outputs |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, args, baseline, label in cases(opts.pixels):
        f = getattr(ept, name)
        first = f(*args)
        shapes = [r.shape for r in (first if isinstance(first, tuple) else (first,))]
        del first

        def with_out():
            # fresh arrays, as a call makes them: their pages are touched first by the driver
            given = [np.empty(s) for s in shapes]
            f(*args, out=tuple(given) if len(given) > 1 else given[0])

        # out= into the same buffers every time, against the driver alone on
        # buffers it allocated once; both warmed by a first run
        reused = [np.empty(s) for s in shapes]
        reused = tuple(reused) if len(reused) > 1 else reused[0]
        f(*args, out=reused)
        timer = DriverTimer(opts.driver_timer, name, *timer_inputs(name, args))
        timer.run()
        driver_times = []

        def driver_alone():
            driver_times.append(timer.run())

        t_call, t_out, t_reused, _, t_np = alternated(
            [lambda: f(*args), with_out, lambda: f(*args, out=reused), driver_alone, lambda: baseline(*args)],
            opts.repeats)
        timer.close()
        t_driver = float(np.median(driver_times))
        print(f"| {name} | {label} | {t_call * 1e3:.2f} | {t_out * 1e3:.2f} | {t_call / t_out:.3f} | "
              f"{t_reused * 1e3:.2f} | {t_driver * 1e3:.2f} | {t_reused / t_driver:.3f} | "
              f"{t_np * 1e3:.1f} | {t_np / t_call:.1f}x | {peak_ratio(f, args):.3f} |", flush=True)


if __name__ == "__main__":
    main()
