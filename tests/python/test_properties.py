# SPDX-License-Identifier: BSD-3-Clause
"""Properties of every function against references written here in NumPy:
adjoint identities of the difference operators, optimality conditions of
the projections, invariance of the queue scans under a permutation of a
pixel's entries, the metric of weighted blockclip, the factor products."""

import numpy as np
from hypothesis import given, strategies as st
from hypothesis.extra import numpy as hnp

import epitoolbox as ept

finite = st.floats(-1e3, 1e3, allow_nan=False, allow_infinity=False, width=64)
positive = st.floats(0.01, 10, allow_nan=False, width=64)


def images(max_channels=3, max_side=6):
    return hnp.array_shapes(min_dims=3, max_dims=3, min_side=1, max_side=max_side).flatmap(
        lambda s: hnp.arrays(np.float64, (min(s[0], max_channels),) + s[1:], elements=finite))


def pixel_stacks(min_n=1, max_n=7):
    """(y, t): pixels of vectors, P pixels along the first axis."""
    return st.tuples(st.integers(1, 5), st.integers(min_n, max_n)).flatmap(
        lambda pn: st.tuples(hnp.arrays(np.float64, pn, elements=finite),
                             hnp.arrays(np.float64, pn[:1], elements=finite)))


def close(a, b, scale):
    assert abs(a - b) <= 1e-11 * (1 + scale), (a, b, scale)


@given(images(), st.randoms(use_true_random=False))
def test_griddiv_is_the_adjoint_of_gridgrad(x, rnd):
    h = np.random.default_rng(rnd.randrange(2**32)).standard_normal(ept.gridgrad(x).shape)
    g = ept.gridgrad(x)
    d = ept.griddiv(h)
    assert d.shape == x.shape
    close(np.sum(g * h), np.sum(x * d), np.sum(np.abs(g * h)) + np.sum(np.abs(x * d)))


@given(images(), st.integers(1, 4), st.randoms(use_true_random=False))
def test_graphdiv_is_the_adjoint_of_graphgrad(x, k, rnd):
    rng = np.random.default_rng(rnd.randrange(2**32))
    pixels = x.shape[1] * x.shape[2]
    nbr = rng.integers(0, pixels, (pixels, k)).astype(np.int32)
    w = rng.uniform(0, 2, (pixels, k))
    y = ept.graphgrad(x, w, nbr)
    # The reference: weighted differences of each channel to listed pixels.
    flat = x.reshape(x.shape[0], pixels)
    ref = (flat[:, :, None] - flat[:, nbr]) * w[None]
    np.testing.assert_array_equal(y, ref.transpose(1, 0, 2).reshape(x.shape[1], x.shape[2], x.shape[0], k))
    h = rng.standard_normal(y.shape)
    d = ept.graphdiv(h, w, nbr)
    assert d.shape == x.shape
    close(np.sum(y * h), np.sum(x * d), np.sum(np.abs(y * h)) + np.sum(np.abs(x * d)))


@given(pixel_stacks())
def test_roundcone_meets_the_projection_conditions(yt):
    y, s = yt
    x, t = ept.roundcone(y, s)
    for p in range(len(s)):
        scale = 1 + np.linalg.norm(y[p]) + abs(s[p])
        # (x, t) in the cone, the rest in its polar cone, the two orthogonal
        assert np.linalg.norm(x[p]) <= t[p] + 1e-12 * scale
        assert np.linalg.norm(y[p] - x[p]) <= (t[p] - s[p]) + 1e-12 * scale
        assert abs(x[p] @ (y[p] - x[p]) + t[p] * (s[p] - t[p])) <= 1e-10 * scale**2
    np.testing.assert_array_equal(ept.ridgecone(y, s)[0], x)


def linf_level(a, s):
    """The level of the l-infinity epigraph projection of (a, s), by
    bisection on its optimality condition tau - s = sum(max(|a| - tau, 0))
    (an independent route: no sort, no queue)."""
    if np.all(np.abs(a) <= s):
        return s
    def excess(tau):
        return tau - s - np.sum(np.maximum(np.abs(a) - tau, 0))
    if excess(0.0) >= 0:
        return 0.0
    lo, hi = 0.0, abs(s) + np.max(np.abs(a)) + 1
    for _ in range(200):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if excess(mid) < 0 else (lo, mid)
    return (lo + hi) / 2


@given(pixel_stacks())
def test_supcone_meets_the_projection_conditions(yt):
    y, s = yt
    x, tau = ept.supcone(y, s)
    for p in range(len(s)):
        level = linf_level(y[p], s[p])
        scale = 1 + np.sum(np.abs(y[p])) + abs(s[p])
        assert abs(tau[p] - level) <= 1e-9 * scale
        np.testing.assert_allclose(x[p], np.clip(y[p], -tau[p], tau[p]), rtol=0, atol=1e-12 * scale)


@given(pixel_stacks(), st.randoms(use_true_random=False))
def test_crestpull_and_peakcone_meet_the_level_equation(yt, rnd):
    y, t = yt
    rng = np.random.default_rng(rnd.randrange(2**32))
    w = rng.uniform(0.1, 2, y.shape)
    for weights, tau in ((np.ones_like(y), ept.crestpull(t, y)), (w, ept.crestpull(t, y, w))):
        for p in range(len(t)):
            residual = tau[p] - t[p] - np.sum(weights[p] ** 2 * np.maximum(y[p] - tau[p], 0))
            assert abs(residual) <= 1e-9 * (1 + np.sum(weights[p] ** 2 * np.abs(y[p])) + abs(t[p]))
    offsets = rng.uniform(-1, 1, y.shape)
    x, level = ept.peakcone(y, t, offsets)
    np.testing.assert_array_equal(level, ept.crestpull(t, y))
    np.testing.assert_array_equal(x, np.minimum(y, level[:, None] - offsets))


# Values with ties and both zeros, so that a scan that read the entries in
# any order but its fixed one would show it.
tied = st.sampled_from([1.0, -1.0, 0.5, -0.5, 0.0, -0.0, 2.0, 0.3])


@given(st.integers(1, 12).flatmap(lambda n: st.tuples(
    hnp.arrays(np.float64, (4, n), elements=tied), hnp.arrays(np.float64, (4, n), elements=st.sampled_from([1.0, 0.5, 2.0, 0.0])),
    hnp.arrays(np.float64, (4,), elements=tied), st.permutations(range(n)))))
def test_scans_do_not_depend_on_the_order_of_a_pixels_entries(case):
    y, w, t, perm = case
    perm = list(perm)
    for call in (lambda y, w: ept.supcone(y, t), lambda y, w: ept.supcone(y, t, w),
                 lambda y, w: (ept.crestpull(t, y),), lambda y, w: (ept.crestpull(t, y, w),),
                 lambda y, w: ept.peakcone(y, t, w)):
        a = call(y, w)
        b = call(np.ascontiguousarray(y[:, perm]), np.ascontiguousarray(w[:, perm]))
        if len(a) == 2:
            np.testing.assert_array_equal(b[0].view(np.uint64), a[0][:, perm].view(np.uint64))
        np.testing.assert_array_equal(b[-1].view(np.uint64), a[-1].view(np.uint64))


def blockclip_reference(x, eta, w):
    """The weighted l1,inf ball projection by bisection on the common mass v:
    group j (column j of x) is clipped at mu_j(v), the level that gives up
    l1 mass v, and sum_j w_j mu_j(v) = eta."""
    groups = np.abs(x.reshape(-1, x.shape[-1])).T
    if np.sum(w * groups.max(axis=1, initial=0)) <= eta:
        return x.copy()

    def level(g, v):
        # the mu with sum(max(g - mu, 0)) = v, from the sorted entries
        if g.sum() <= v:
            return 0.0
        a = np.sort(g)[::-1]
        mu = (np.cumsum(a) - v) / np.arange(1, len(a) + 1)
        below = np.append(a[1:], 0.0)
        return mu[np.argmax(mu >= below)]

    lo, hi = 0.0, groups.sum(axis=1).max()
    for _ in range(80):
        v = (lo + hi) / 2
        budget = sum(wj * level(g, v) for wj, g in zip(w, groups))
        lo, hi = (v, hi) if budget > eta else (lo, v)
    v = (lo + hi) / 2
    mu = np.array([level(g, v) for g in groups])
    return np.clip(x, -mu, mu)


@given(st.tuples(st.integers(1, 6), st.integers(1, 5)).flatmap(lambda s: st.tuples(
    hnp.arrays(np.float64, s, elements=st.floats(-10, 10, width=64)),
    hnp.arrays(np.float64, s[1:], elements=st.floats(0.1, 3, width=64)), st.floats(0, 20))))
def test_blockclip_is_the_projection_in_the_weighted_metric(case):
    x, w, eta = case
    y = ept.blockclip(x, eta, w)
    ref = blockclip_reference(x, eta, w)
    np.testing.assert_allclose(y, ref, rtol=0, atol=1e-7 * (1 + np.abs(x).max()))
    # On the ball (or inside it when x is)
    assert np.sum(w * np.abs(y).max(axis=0)) <= max(eta, 0) * (1 + 1e-12) + 1e-12


@given(st.tuples(st.integers(0, 4), st.integers(1, 5), st.integers(1, 5)).flatmap(lambda s: st.tuples(
    hnp.arrays(np.float64, (s[0], min(s[1:]), s[1]), elements=st.integers(-8, 8).map(float)),
    hnp.arrays(np.float64, (s[0], min(s[1:])), elements=st.integers(-8, 8).map(float)),
    hnp.arrays(np.float64, (s[0], min(s[1:]), s[2]), elements=st.integers(-8, 8).map(float)))))
def test_dyadsum_multiplies_the_factors(case):
    u, s, v = case
    # Small integers: every sum is exact, whatever its order.
    y = ept.dyadsum(u, s, v)
    np.testing.assert_array_equal(y, np.einsum("ijn,ij,ijm->inm", v, s, u))


def test_dyadsum_rebuilds_a_stack_from_its_svd():
    x = np.random.default_rng(3).standard_normal((5, 4, 3))   # 5 slices of 4 x 3
    u, s, vh = np.linalg.svd(x, full_matrices=False)          # x = u diag(s) vh
    y = ept.dyadsum(vh, s, np.ascontiguousarray(np.swapaxes(u, 1, 2)))
    np.testing.assert_allclose(y, x, atol=1e-13)


def test_dyadsum_rank_r_factors_give_the_rank_r_product():
    rng = np.random.default_rng(4)
    for r, m, n in ((1, 4, 5), (2, 3, 6), (0, 3, 3)):
        u = rng.integers(-4, 5, (3, r, m)).astype(float)
        s = rng.integers(-4, 5, (3, r)).astype(float)
        v = rng.integers(-4, 5, (3, r, n)).astype(float)
        y = ept.dyadsum(u, s, v)
        assert y.shape == (3, n, m)
        np.testing.assert_array_equal(y, np.einsum("ijn,ij,ijm->inm", v, s, u) + 0.0)
