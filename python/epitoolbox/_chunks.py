# SPDX-License-Identifier: BSD-3-Clause
"""blockclip's per-chunk quantities, from the toolbox's own kernels, for a
projection whose groups are spread over chunks (a distributed array): each
chunk is an array of shape (..., m), m groups along its last axis, as
blockclip reads them.

- ``maxima(x)``: every group's largest magnitude, shape (m,);
- ``sets(x, levels)``: every group's entries above its level: their count
  and their compensated sum of magnitudes (sum + error), three (m,) arrays;
- ``clip(x, levels)``: x with group j clipped at levels[j] >= 0.

``project(chunks, eta, w)`` builds the projection from them in rounds, as
blockclip does in one process: levels from the sets of the round before,
the common mass from the model of those sets, until the sets repeat. Only
the (m,) quantities of each chunk meet; the chunks themselves never do.
"""

from importlib import import_module

import numpy as np

_call = import_module("epitoolbox._blockclip_parts").call


def maxima(x):
    return _call(1, (x,)).reshape(-1)


def sets(x, levels):
    counts, sums, errors = _call(3, (x, levels))
    return counts.reshape(-1), sums.reshape(-1), errors.reshape(-1)


def clip(x, levels):
    return _call(1, (x, levels)).reshape(np.shape(x))


def model_root(sums, counts, w, eta):
    """The v >= 0 with sum_j w_j max(0, (S_j - v) / c_j) = eta (groups of
    count 0 left out): the common mass of the sets' linear model."""
    keep = counts > 0
    S, r = sums[keep], (w[keep] / counts[keep])
    order = np.argsort(-S, kind="stable")
    S, r = S[order], r[order]
    A, B = np.cumsum(r * S), np.cumsum(r)
    following = np.append(S[1:], 0.0)
    for j in range(len(S)):
        v = (A[j] - eta) / B[j]
        if B[j] > 0 and v >= following[j]:
            return max(v, 0.0)
    return 0.0


def project(chunks, eta, w, most_rounds=100):
    """The projection of the groups of every chunk (their last axes making
    one row of groups, weighted by w) onto the ball of radius eta: the
    clipped chunks."""
    w = np.asarray(w, dtype=np.float64)
    widths = [np.shape(c)[-1] for c in chunks]
    cuts = np.cumsum([0] + widths)
    peak = np.concatenate([maxima(c) for c in chunks])
    if np.sum(w * peak) <= eta:
        return [np.array(c, dtype=np.float64) for c in chunks]
    levels = np.zeros(cuts[-1])
    before = None
    for _ in range(most_rounds):
        parts = [sets(c, levels[a:b]) for c, a, b in zip(chunks, cuts[:-1], cuts[1:])]
        counts = np.concatenate([p[0] for p in parts])
        sums = np.concatenate([p[1] for p in parts]) + np.concatenate([p[2] for p in parts])
        v = model_root(sums, counts, w, eta)
        levels = np.where(counts > 0, np.maximum((sums - v) / np.maximum(counts, 1), 0.0), 0.0)
        if before is not None and np.array_equal(counts, before):
            break
        before = counts
    return [clip(c, levels[a:b]) for c, a, b in zip(chunks, cuts[:-1], cuts[1:])]
