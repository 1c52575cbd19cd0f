# SPDX-License-Identifier: BSD-3-Clause
"""Scale run of the Dask forms: one step of the denoising demo's TV solver
(gridgrad, roundcone, griddiv and the half-space step) and one blockclip
projection, on arrays larger than one worker's memory limit, on a
LocalCluster of 1, 2 and 4 worker processes of one thread each.

    python3 bench_dask.py [--size 4096] [--chunk 1024] [--memory 700MiB]
                          [--workers 1 2 4] [--steps 2] [--spill DIR]

For each worker count it prints the time of a step (the median of --steps
after one warm step), the time of a copy of the same state (x + 0 of every
array the step reads and writes) as the scaling the machine gives plain
memory traffic, the bytes the workers sent one another during the timed
steps, and the scheduler's overhead: wall time minus the summed task time
divided by the workers, as a share of the wall time. Not part of make test.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np
import dask
import dask.array as da
from distributed import Client, LocalCluster, wait

import epitoolbox.dask as ed


def sent_bytes(client):
    return sum(client.run(lambda dask_worker: dask_worker.transfer_outgoing_bytes_total).values())


def task_seconds(records):
    return sum(stop - start for r in records for s in r["startstops"] if s["action"] == "compute"
               for start, stop in [(s["start"], s["stop"])])


class State:
    """The solver's arrays, persisted: x, z, xbar (C, H, W), u (H, W, 2C),
    v, zeta, zbar (H, W)."""

    def __init__(self, C, n, chunk):
        ch = (C, chunk, chunk)
        z = da.random.RandomState(1).standard_normal((C, n, n), chunks=ch)
        self.x, self.z, self.xbar = z, z, z
        self.u = da.zeros((n, n, 2 * C), chunks=(chunk, chunk, 2 * C))
        self.v = da.zeros((n, n), chunks=(chunk, chunk))
        self.zeta, self.zbar = self.v + 1.0, self.v + 1.0
        self.persist()

    def arrays(self):
        return [self.x, self.z, self.xbar, self.u, self.v, self.zeta, self.zbar]

    def persist(self):
        self.x, self.z, self.xbar, self.u, self.v, self.zeta, self.zbar = dask.persist(*self.arrays())
        wait(self.arrays())


def tv_step(s, tau=0.1, sigma=1.0, norm2=8.0, eta=1e5):
    """One primal-dual iteration of the demo's solve(), on Dask arrays."""
    C, H, W = s.x.shape
    u = s.u + ed.gridgrad(s.xbar).reshape(H, W, 2 * C)
    v = s.v + s.zbar
    pu, pv = ed.roundcone(u, v)
    u, v = u - pu, v - pv
    xold, zold = s.x, s.zeta
    x = (s.x - (tau * sigma) * ed.griddiv(u.reshape(H, W, C, 2)) + tau * s.z) / (1 + tau)
    zeta = s.zeta - (tau * sigma * norm2) * v
    excess = da.sum(zeta) - eta
    zeta = zeta - da.maximum(excess, 0) / zeta.size
    s.x, s.u, s.v, s.zeta = x, u, v, zeta
    s.xbar, s.zbar = 2 * x - xold, 2 * zeta - zold
    s.persist()


def copy_step(s):
    s.x, s.z, s.xbar, s.u, s.v, s.zeta, s.zbar = [a + 0.0 for a in s.arrays()]
    s.persist()


def timed(client, workers, step, state, steps):
    step(state)  # warm: imports, the first graphs
    client.get_task_stream()
    before = sent_bytes(client)
    walls = []
    clock = time.time()  # the task stream's clock
    start_all = time.perf_counter()
    for _ in range(steps):
        start = time.perf_counter()
        step(state)
        walls.append(time.perf_counter() - start)
    total_wall = time.perf_counter() - start_all
    busy = task_seconds(client.get_task_stream(start=clock))
    moved = sent_bytes(client) - before
    overhead = (total_wall - busy / workers) / total_wall
    return statistics.median(walls), moved / steps, overhead


def blockclip_run(client, workers, rows, cols, chunk_rows, chunk_cols):
    x = da.random.RandomState(3).standard_normal((rows, cols), chunks=(chunk_rows, chunk_cols)).persist()
    wait(x)
    w = np.random.default_rng(4).uniform(0.5, 2, cols)
    eta = 0.05 * float(np.sum(w * da.max(abs(x), axis=0).compute()))
    client.get_task_stream()
    before = sent_bytes(client)
    clock = time.time()
    start = time.perf_counter()
    y = ed.blockclip(x, eta, w).persist()
    wait(y)
    wall = time.perf_counter() - start
    busy = task_seconds(client.get_task_stream(start=clock))
    return wall, sent_bytes(client) - before, (wall - busy / workers) / wall


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--chunk", type=int, default=1024)
    parser.add_argument("--memory", default="700MiB")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--steps", type=int, default=3)
    parser.add_argument("--spill", default=None)
    opts = parser.parse_args(argv)
    C, n = 3, opts.size
    print(f"TV step on a {C} x {n} x {n} image (x {C * n * n * 8 / 2**20:.0f} MiB, u {2 * C * n * n * 8 / 2**20:.0f} MiB, "
          f"state {(3 * C + 2 * C + 3) * n * n * 8 / 2**30:.2f} GiB), chunks of {opts.chunk} x {opts.chunk} pixels; "
          f"workers of one thread, {opts.memory} each; load average {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores")
    env = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1",
           "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    rows = []
    with tempfile.TemporaryDirectory(dir=opts.spill) as spill:
        for workers in opts.workers:
            with LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                              memory_limit=opts.memory, local_directory=spill, dashboard_address=None,
                              env=env, silence_logs=40) as cluster, Client(cluster) as client:
                state = State(C, n, opts.chunk)
                step = timed(client, workers, tv_step, state, opts.steps)
                copy = timed(client, workers, copy_step, state, opts.steps)
                del state
                clip = blockclip_run(client, workers, 16 * n, n // 2, 4 * opts.chunk, opts.chunk)
                rows.append((workers, step, copy, clip))
                print(f"  {workers} workers: step {step[0]:.2f} s, copy {copy[0]:.2f} s, "
                      f"blockclip {clip[0]:.2f} s; load {os.getloadavg()[0]:.1f}", flush=True)
    one = rows[0]
    print("\n| workers | TV step, s | speed-up | copy, s | copy speed-up | MiB sent per step | overhead "
          "| blockclip, s | speed-up | MiB sent | overhead |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for workers, step, copy, clip in rows:
        print(f"| {workers} | {step[0]:.2f} | {one[1][0] / step[0]:.2f}x | {copy[0]:.2f} | "
              f"{one[2][0] / copy[0]:.2f}x | {step[1] / 2**20:.1f} | {100 * step[2]:.1f}% | "
              f"{clip[0]:.2f} | {one[3][0] / clip[0]:.2f}x | {clip[1] / 2**20:.1f} | {100 * clip[2]:.1f}% |")


if __name__ == "__main__":
    main()
