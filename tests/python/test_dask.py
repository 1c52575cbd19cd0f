# SPDX-License-Identifier: BSD-3-Clause
"""The functions on Dask arrays, on a cluster of worker processes started
here: every function against the in-memory call on chunkings that cut
neighbourhoods, groups and slices at awkward places (bits where the help
promises them), blockclip against an exact rational projection, a worker
killed in the middle of a task, and the inputs the chunked forms refuse."""

import os
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import cloudpickle  # noqa: E402  (dask's serializer: this module's functions travel by value)

import epitoolbox as ept  # noqa: E402
import epitoolbox.dask as ed  # noqa: E402
from epitoolbox import _chunks  # noqa: E402

cloudpickle.register_pickle_by_value(sys.modules[__name__])

rng = np.random.default_rng(26)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    """Two worker processes of one thread each, 1 GiB each, spilling into
    a temporary folder, no dashboard, importing the package under test
    (and NumPy's BLAS on one thread, as the toolbox's functions run)."""
    package_root = os.path.dirname(os.path.dirname(ept.__file__))
    env = {"PYTHONPATH": os.pathsep.join([package_root] + sys.path[1:]), "OMP_NUM_THREADS": "1",
           "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
    cluster = distributed.LocalCluster(
        n_workers=2, processes=True, threads_per_worker=1, memory_limit="1GiB",
        local_directory=str(tmp_path_factory.mktemp("dask-spill")), dashboard_address=None,
        env=env, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def computed(result):
    return dask.compute(*result) if isinstance(result, tuple) else result.compute()


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def test_plain_import_leaves_dask_out():
    code = "import sys, epitoolbox; sys.exit('dask' in sys.modules or 'distributed' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", code]).returncode == 0


def test_workers_are_processes_running_the_package_under_test(client):
    found = client.run(lambda: (os.getpid(), __import__("epitoolbox").__file__))
    assert len(found) == 2
    assert len({pid for pid, _ in found.values()} | {os.getpid()}) == 3
    assert {path for _, path in found.values()} == {ept.__file__}


# -- per-pixel functions ----------------------------------------------------

Y = rng.standard_normal((5, 7, 3))
S = rng.standard_normal((5, 7))
WY = rng.uniform(-0.5, 2, Y.shape)
PIXEL_CALLS = {  # name: (in-memory arguments, positions of the arrays laid out like Y)
    "roundcone": ((Y, S), (0,)),
    "ridgecone": ((Y, S.ravel()), (0,)),
    "supcone": ((Y, S), (0,)),
    "supcone_w": ((Y, S, np.abs(WY)), (0, 2)),
    "peakcone": ((Y, S, WY), (0, 2)),
    "crestpull": ((S.ravel(), Y), (1,)),
    "crestpull_w": ((S, Y, WY), (1, 2)),
}
PIXEL_CHUNKS = [(1, 1, 3), ((2, 3), (3, 4), (1, 2)), (5, (1, 1, 5), (2, 1)), (5, 7, 3)]


@pytest.mark.parametrize("chunks", PIXEL_CHUNKS, ids=str)
@pytest.mark.parametrize("call", sorted(PIXEL_CALLS))
def test_pixelwise_functions_give_the_in_memory_bits(client, call, chunks):
    args, like_y = PIXEL_CALLS[call]
    name = call.split("_")[0]
    lazy = [da.from_array(a, chunks=chunks) if k in like_y else
            da.from_array(a, chunks=(3, 2) if a.ndim == 2 else 4) for k, a in enumerate(args)]
    got = computed(getattr(ed, name)(*lazy))
    want = getattr(ept, name)(*args)
    for g, w in zip(got if isinstance(got, tuple) else (got,), want if isinstance(want, tuple) else (want,)):
        assert same_bits(g, w)


# -- grid operators ---------------------------------------------------------

H, W = 6, 5
IMG = rng.standard_normal((2, H, W))
FIELD = rng.standard_normal((H, W, 2, 2))
GRID_CHUNKS = [((1,) * H, (1,) * W), ((3, 2, 1), (2, 2, 1)), ((2, 4), (4, 1)), ((H,), (1, 4))]


@pytest.mark.parametrize("rows, cols", GRID_CHUNKS, ids=str)
def test_grid_operators_give_the_in_memory_bits(client, rows, cols):
    assert same_bits(computed(ed.gridgrad(da.from_array(IMG, chunks=(1, rows, cols)))), ept.gridgrad(IMG))
    assert same_bits(computed(ed.gridgrad(da.from_array(IMG[0], chunks=(rows, cols)))), ept.gridgrad(IMG[0]))
    frames = np.stack([IMG, -IMG])
    assert same_bits(computed(ed.gridgrad(da.from_array(frames, chunks=(1, 2, rows, cols)))),
                     ept.gridgrad(frames))
    assert same_bits(computed(ed.griddiv(da.from_array(FIELD, chunks=(rows, cols, 1, 1)))), ept.griddiv(FIELD))


# -- graph operators --------------------------------------------------------

def neighbours(H, W, K, radius, seed):
    """K neighbours per pixel within radius rows and columns, some at the
    radius exactly, self-neighbours and repeats among them."""
    r = np.random.default_rng(seed)
    rows, cols = np.divmod(np.arange(H * W), W)
    dr = r.integers(-radius, radius + 1, (H * W, K))
    dc = r.integers(-radius, radius + 1, (H * W, K))
    dr[:, 0], dc[:, 0] = radius, -radius
    q = np.clip(rows[:, None] + dr, 0, H - 1) * W + np.clip(cols[:, None] + dc, 0, W - 1)
    q[::5, 1] = np.arange(H * W)[::5]
    q[::3, 2] = q[::3, 3]
    return q.astype(np.int32), r.uniform(0, 1, (H * W, K))


GRAPH_CASES = [(1, GRID_CHUNKS[0]), (2, GRID_CHUNKS[1]), (3, GRID_CHUNKS[2]), (2, ((H,), (W,))),
               (0, GRID_CHUNKS[1])]


@pytest.mark.parametrize("radius, chunks", GRAPH_CASES, ids=str)
def test_graph_operators_give_the_in_memory_bits(client, radius, chunks):
    rows, cols = chunks
    nbr, w = neighbours(H, W, 4, radius, radius)
    y = rng.standard_normal((H, W, 2, 4))
    got = ed.graphgrad(da.from_array(IMG, chunks=(1, rows, cols)), w, nbr, radius=radius)
    assert same_bits(computed(got), ept.graphgrad(IMG, w, nbr))
    lists = da.from_array(nbr, chunks=(7, 3))     # Dask lists, chunked across rows of pixels
    got = ed.graphdiv(da.from_array(y, chunks=(rows, cols, 1, 2)), da.from_array(w, chunks=(10, 4)), lists,
                      radius=radius)
    assert same_bits(computed(got), ept.graphdiv(y, w, nbr))


def test_graphdiv_keeps_the_order_of_a_pixels_updates(client):
    """Values of very different sizes meet in one pixel from both sides of
    a chunk edge: any other order of the additions rounds differently."""
    H, W = 4, 6
    nbr = np.zeros((H * W, 2), dtype=np.int32) + 9            # every pixel sends to pixel (1, 3)
    nbr[:, 1] = np.arange(H * W)
    big = np.zeros((H, W, 1, 2))
    big[..., 0, 0] = (1.0 + rng.uniform(0, 1, (H, W))) * 10.0 ** rng.integers(-8, 9, (H, W))
    w = np.ones((H * W, 2))
    got = ed.graphdiv(da.from_array(big, chunks=((1, 3), (3, 3), 1, 2)), w, nbr, radius=5)
    assert same_bits(computed(got), ept.graphdiv(big, w, nbr))


def test_a_neighbour_beyond_the_radius_is_refused(client):
    nbr, w = neighbours(H, W, 4, 2, 0)
    x = da.from_array(IMG, chunks=(2, 4, 4))
    for function, values in ((ed.graphgrad, x), (ed.graphdiv, da.zeros((H, W, 2, 4), chunks=(4, 4, 2, 4)))):
        with pytest.raises(ValueError, match="outside the radius") as caught:
            function(values, w, nbr, radius=1)    # in memory: refused at the call
        assert caught.value.identifier.endswith(":outsideRadius")
        lazy = function(values, w, da.from_array(nbr, chunks=(20, 4)), radius=1)
        with pytest.raises(ept.Error, match="outside the radius") as caught:
            lazy.compute()                         # Dask lists: when a chunk meets them
        assert caught.value.identifier.endswith(":outsideRadius")
    bad = nbr.copy()
    bad[3, 0] = H * W
    with pytest.raises(ValueError, match="between 0 and M"):
        ed.graphgrad(x, w, bad, radius=8)


# -- dyadsum ------------------------------------------------------------------

@pytest.mark.parametrize("u_shape, s_shape, v_shape, chunks", [
    ((6, 4, 5), (6, 4), (6, 3, 4), (1,)),
    ((6, 4, 5), (6, 5), (6, 3, 4), ((1, 5),)),
    ((6, 4, 2), (6, 3), (2, 3, 3, 4), (1, (2, 1))),
    ((4, 5), (1, 4), (3, 4), ()),
], ids=str)
def test_dyadsum_gives_the_in_memory_bits(client, u_shape, s_shape, v_shape, chunks):
    u, s, v = (rng.standard_normal(shape) for shape in (u_shape, s_shape, v_shape))
    lazy = ed.dyadsum(da.from_array(u, chunks=(2,) + u_shape[1:]), s,
                      da.from_array(v, chunks=chunks + (1, 2)))
    assert same_bits(computed(lazy), ept.dyadsum(u, s, v))


def test_dyadsum_refuses_overlapping_and_misaligned_slices():
    u, s, v = np.ones((8, 1, 5)), np.ones((6, 4)), np.ones((6, 3, 4))
    ept.dyadsum(u, s, v)                          # in memory: slices of u read overlapping
    with pytest.raises(ValueError, match="overlap") as caught:
        ed.dyadsum(u, s, v)
    assert caught.value.identifier == "epitoolbox:dyadsum:overlappingSlices"
    with pytest.raises(ValueError, match="overlap"):
        ed.dyadsum(np.ones((6, 4, 5)), np.ones((6, 2)), v)
    with pytest.raises(ValueError, match="not compatible"):
        ed.dyadsum(np.ones((5, 4, 5)), s, v)
    with pytest.raises(ValueError, match="not compatible"):
        ed.dyadsum(np.ones((6, 4, 5)), np.ones((5, 4)), v)


# -- blockclip ----------------------------------------------------------------

def exact_projection(x, eta, w):
    """The projection in rational arithmetic: the levels' linear model
    solved exactly, its sets renewed until they repeat."""
    cols = [[abs(Fraction(e)) for e in x[..., j].ravel()] for j in range(x.shape[-1])]
    w = [Fraction(e) for e in w]
    eta = Fraction(eta)
    if sum(wj * max(c) for wj, c in zip(w, cols)) <= eta:
        return x.copy()
    levels = [Fraction(0)] * len(cols)
    before = None
    while True:
        sets = [[e for e in c if e > mu] for c, mu in zip(cols, levels)]
        if sets == before:
            break
        before = sets
        groups = sorted((sum(a) / len(a), wj / len(a), sum(a)) for a, wj in zip(sets, w) if a)[::-1]
        A = B = Fraction(0)
        v = Fraction(0)
        for k, (_, r, total) in enumerate(groups):
            A, B = A + r * total, B + r
            nxt = groups[k + 1][2] if k + 1 < len(groups) else Fraction(0)
            if B > 0 and (A - eta) / B >= nxt:
                v = max((A - eta) / B, Fraction(0))
                break
        levels = [max((sum(a) - v) / len(a), Fraction(0)) if a else Fraction(0) for a in sets]
    mu = np.array([float(m) for m in levels])
    return np.clip(x, -mu, mu)


XB = rng.standard_normal((12, 9)) * rng.uniform(0.1, 3, 9)
WB = rng.uniform(0.5, 2, 9)
BLOCK_CHUNKS = [(12, 9), (12, (1, 8)), (12, (3, 3, 3)), (12, (2, 1, 6)), ((5, 7), 9), (1, (4, 5)), (5, 2)]


@pytest.mark.parametrize("eta", [0.0, 0.7, 4.0, 1e6])
def test_blockclip_is_within_the_bound_of_the_exact_projection(client, eta):
    exact = exact_projection(XB, eta, WB)
    bound = 2 * np.spacing(np.abs(XB).max())
    assert np.abs(ept.blockclip(XB, eta, WB) - exact).max() <= bound
    for chunks in BLOCK_CHUNKS:
        got = computed(ed.blockclip(da.from_array(XB, chunks=chunks), eta, WB))
        assert np.abs(got - exact).max() <= bound, chunks


def test_blockclip_bits_depend_on_the_chunks_of_a_group_only(client):
    eta = 2.5
    whole = computed(ed.blockclip(da.from_array(XB, chunks=(12, 9)), eta, WB))
    pieces = [np.ascontiguousarray(XB[:, a:b]) for a, b in ((0, 2), (2, 3), (3, 9))]
    assert same_bits(whole, np.concatenate(_chunks.project(pieces, eta, WB), axis=1))
    for chunks in [(12, (1, 8)), (12, (2, 1, 6)), (12, 1)]:
        assert same_bits(computed(ed.blockclip(da.from_array(XB, chunks=chunks), eta, WB)), whole)
    split = da.from_array(XB, chunks=((5, 7), (4, 5)))
    on_cluster = computed(ed.blockclip(split, eta, WB))
    with dask.config.set(scheduler="synchronous"):   # one process, one thread
        assert same_bits(computed(ed.blockclip(split, eta, WB)), on_cluster)


def test_blockclip_refuses_what_the_in_memory_call_refuses(client):
    x = da.from_array(XB, chunks=(6, 3))
    cases = [((x, -1.0, WB), "negativeRadius"), ((x, [], WB), "emptyRadius"),
             ((x, 1.0, WB[:5]), "shortWeights"), ((x, 1.0, -WB), "negativeWeights"),
             ((x, 1.0, WB * np.inf), "nonfiniteWeights"),
             ((da.from_array(XB * np.inf, chunks=(6, 3)), 1.0, WB), "nonfiniteEntries")]
    for args, reason in cases:
        with pytest.raises(ept.Error) as caught:
            ed.blockclip(*args)
        assert caught.value.identifier == f"epitoolbox:blockclip:{reason}"


# -- faults and refusals --------------------------------------------------------

def dies_on_first_attempt(block, marker, block_id=None):
    """Kills its own worker process the first time it runs on block (0, 0)."""
    if block_id[:2] == (0, 0) and not os.path.exists(marker):
        open(marker, "w").close()
        os._exit(1)
    return block


def test_a_worker_killed_in_a_task_is_replaced_and_the_result_is_right(client, tmp_path):
    marker = str(tmp_path / "died")
    image = da.from_array(IMG, chunks=(2, 3, 3)).map_blocks(dies_on_first_attempt, marker, dtype=float)
    got = computed(ed.griddiv(ed.gridgrad(image)))
    assert os.path.exists(marker)
    assert same_bits(got, ept.griddiv(ept.gridgrad(IMG)))


def test_inputs_that_cannot_be_aligned_are_refused():
    y = da.from_array(Y, chunks=(2, 7, 3))
    unknown = y[da.from_array(S[:, 0] > 0, chunks=2)]     # rows chosen by data: chunk sizes unknown
    with pytest.raises(ValueError, match="compute_chunk_sizes") as caught:
        ed.roundcone(unknown, da.zeros((3, 7)))
    assert caught.value.identifier == "epitoolbox:roundcone:unknownChunks"
    with pytest.raises(ValueError, match="not compatible"):
        ed.roundcone(y, np.zeros(34))
    with pytest.raises(TypeError, match="template type"):
        ed.supcone(y.astype(np.float32), S)
    with pytest.raises(ValueError, match="2 bands"):
        ed.griddiv(da.zeros((4, 4, 1, 3)))
