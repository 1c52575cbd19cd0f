# SPDX-License-Identifier: BSD-3-Clause
"""The eleven functions on Dask arrays: chunk by chunk, on whatever
scheduler is current (a ``dask.distributed.Client`` for a cluster).

Import this module only where Dask is installed; ``import epitoolbox``
alone never imports Dask. Every function takes Dask arrays (NumPy arrays
and Python lists are wrapped as one chunk, neighbour lists kept in memory)
in the layout of the in-memory functions, and returns Dask arrays; nothing
is computed before ``compute()`` except where a function's help says so
(``blockclip``'s rounds, the radius check of in-memory neighbour lists).

How each family is chunked
--------------------------
- ``roundcone``, ``ridgecone``, ``supcone``, ``peakcone``, ``crestpull``:
  chunks over pixels. A pixel's vector (the last axis of ``y``) is read
  whole: where it is split across chunks, each task joins the pieces of
  its pixels (which moves all of ``y`` and ``w`` between workers once and
  makes one copy per task); the outputs have one chunk along it. Keep that
  axis in one chunk. The scalar arrays are reshaped to ``y.shape[:-1]``
  where their shape differs and rechunked to ``y``'s pixel chunks, ``w``
  to ``y``'s chunks.
- ``gridgrad``, ``griddiv``: chunks over the image rows and columns (the
  channels of a pixel are gathered into one chunk); each output chunk is
  computed from its input chunk with the one row and column of its
  neighbours it needs, so the result is the in-memory one, bit for bit,
  wherever the chunk edges fall (the zero last row and column only at the
  image's own edge).
- ``graphgrad``, ``graphdiv``: ``radius=`` (keyword, required): every
  neighbour lies within that many rows and columns of its pixel. Each
  output chunk is computed from its rows and columns widened by the radius,
  the lists translated to that region: the same bits as in memory. A
  neighbour outside the radius is an error: before any task for NumPy
  lists, at compute time for Dask lists. NumPy lists (and weights) travel
  inside the task graph: for large images pass them as Dask arrays.
- ``dyadsum``: chunks over slices, ``u``, ``s`` and ``v`` aligned slice by
  slice; overlapping slices, which the in-memory call reads, are refused.
- ``blockclip``: see its help; it computes when it is called.

Arrays whose chunk sizes are unknown (NaN, after boolean indexing) cannot
be aligned: call ``a.compute_chunk_sizes()`` first. The toolbox's own
thread counts are fixed when it is built (``ridgecone`` runs on 4 threads,
the others on one in the Linux builds); run one worker thread per core.
"""

import itertools
import math
import operator

import numpy as np
import dask
import dask.array as da

from . import _chunks, _errors
import epitoolbox as _ept

__all__ = ["roundcone", "ridgecone", "supcone", "peakcone", "crestpull", "blockclip",
           "gridgrad", "griddiv", "graphgrad", "graphdiv", "dyadsum"]

_LETTERS = "abcdefgh"


def _error(name, reason, message):
    return _errors.make(f"epitoolbox:{name}:{reason}", message)


def _array(name, a, dtype=np.float64):
    """a as a Dask array of dtype (Python numbers and lists converted,
    other dtypes refused as the in-memory call refuses them)."""
    if not isinstance(a, da.Array):
        if not isinstance(a, np.ndarray):
            a = np.asarray(a, dtype=dtype)
        a = da.from_array(a, chunks=a.shape or (), asarray=True)
    if a.dtype != dtype:
        raise _error(name, "classMismatch", "The template type does not match the matrix typed")
    if a.ndim > 4:
        raise _error(name, "tooManyDimensions", "The array cannot have more than 4 dimensions")
    if any(math.isnan(c) for c in itertools.chain.from_iterable(a.chunks)):
        raise _error(name, "unknownChunks",
                     "The chunk sizes must be known to align the inputs: call a.compute_chunk_sizes() first")
    return a


def _dense(block):
    """block as the toolbox reads it: C-contiguous and aligned (a block
    that came over the network can be neither), copied only if not."""
    return np.require(block, requirements=("C", "A"))


def _incompatible(name):
    return _error(name, "incompatibleInputs", "The inputs are not compatible")


# -- per-pixel functions ---------------------------------------------------

def _like(name, a, shape, chunks):
    """a reshaped to shape (same element count) and rechunked to chunks."""
    if a.shape != tuple(shape):
        if a.size != math.prod(shape):
            raise _incompatible(name)
        a = a.reshape(shape)
    return a.rechunk(chunks)


def _pixelwise(name, y, scalars, vectors, order, outputs):
    """Calls function `name` chunk by chunk over y's pixels: scalars (one
    per pixel) and vectors (laid out like y) aligned to y's chunks; order
    lists the arguments of the in-memory call ('y', ('s', i), ('v', i))."""
    y = _array(name, y)
    if y.ndim == 0:
        raise _incompatible(name)
    pixels, pixel_chunks = y.shape[:-1], y.chunks[:-1]
    scalars = [_like(name, _array(name, s), pixels, pixel_chunks) for s in scalars]
    vectors = [_like(name, _array(name, v), y.shape, y.chunks) for v in vectors]
    ind = _LETTERS[:y.ndim]
    pix = ind[:-1]   # the vector axis is contracted: its blocks are joined in each task
    args = []
    for a in order:
        if a == "y":
            args += [y, ind]
        elif a[0] == "s":
            args += [scalars[a[1]], pix]
        else:
            args += [vectors[a[1]], ind]
    function = getattr(_ept, name)

    def block(*blocks):
        return function(*[_dense(b) for b in blocks])

    meta = np.empty((0,) * len(pix))
    if outputs == 1:
        return da.blockwise(block, pix, *args, dtype=np.float64, meta=meta, concatenate=True)
    pairs = da.blockwise(block, pix, *args, dtype=np.float64, meta=meta, concatenate=True)
    x = da.blockwise(operator.itemgetter(0), ind, pairs, pix, new_axes={ind[-1]: y.shape[-1]},
                     dtype=np.float64, meta=np.empty((0,) * y.ndim))
    t = da.blockwise(operator.itemgetter(1), pix, pairs, pix, dtype=np.float64, meta=meta)
    return x, t


def roundcone(y, s):
    """``x, t = roundcone(y, s)`` chunk by chunk over the pixels of y (see
    epitoolbox.roundcone): the same bits for every chunking."""
    return _pixelwise("roundcone", y, [s], [], ["y", ("s", 0)], 2)


def ridgecone(y, s):
    """``x, t = ridgecone(y, s)`` chunk by chunk over the pixels of y (see
    epitoolbox.ridgecone): the same bits for every chunking."""
    return _pixelwise("ridgecone", y, [s], [], ["y", ("s", 0)], 2)


def supcone(y, t, w=None):
    """``x, tau = supcone(y, t[, w])`` chunk by chunk over the pixels of y
    (see epitoolbox.supcone): the same bits for every chunking."""
    if w is None:
        return _pixelwise("supcone", y, [t], [], ["y", ("s", 0)], 2)
    return _pixelwise("supcone", y, [t], [w], ["y", ("s", 0), ("v", 0)], 2)


def peakcone(y, t, w):
    """``x, tau = peakcone(y, t, w)`` chunk by chunk over the pixels of y
    (see epitoolbox.peakcone): the same bits for every chunking."""
    return _pixelwise("peakcone", y, [t], [w], ["y", ("s", 0), ("v", 0)], 2)


def crestpull(t, y, w=None):
    """``tau = crestpull(t, y[, w])`` chunk by chunk over the pixels of y
    (see epitoolbox.crestpull), of t's shape: the same bits for every
    chunking."""
    t0 = _array("crestpull", t)
    if w is None:
        tau = _pixelwise("crestpull", y, [t0], [], [("s", 0), "y"], 1)
    else:
        tau = _pixelwise("crestpull", y, [t0], [w], [("s", 0), "y", ("v", 0)], 1)
    return tau if tau.shape == t0.shape else tau.reshape(t0.shape)


# -- operators with neighbours ---------------------------------------------

def _cuts(chunks):
    return np.cumsum((0,) + tuple(chunks))


def _tiles(row_chunks, col_chunks, reach):
    """For each output chunk (i, j): its rows r0:r1 and columns c0:c1, and
    the region a:b, c:d they read (widened by reach, clipped to the image)."""
    rows, cols = _cuts(row_chunks), _cuts(col_chunks)
    H, W = int(rows[-1]), int(cols[-1])
    for i in range(len(row_chunks)):
        r0, r1 = int(rows[i]), int(rows[i + 1])
        for j in range(len(col_chunks)):
            c0, c1 = int(cols[j]), int(cols[j + 1])
            yield i, j, (r0, r1, c0, c1), (max(r0 - reach, 0), min(r1 + reach, H),
                                           max(c0 - reach, 0), min(c1 + reach, W))


def _assemble(row_chunks, col_chunks, reach, make, tail):
    """The array of the output chunks make(own, region) returns (delayed, of
    shape (r1-r0, c1-c0) + tail), one per tile."""
    grid = [[None] * len(col_chunks) for _ in row_chunks]
    for i, j, own, region in _tiles(row_chunks, col_chunks, reach):
        r0, r1, c0, c1 = own
        grid[i][j] = da.from_delayed(make(own, region), (r1 - r0, c1 - c0) + tail, dtype=np.float64,
                                     meta=np.empty((0,) * (2 + len(tail))))
    return da.concatenate([da.concatenate(row, axis=1) for row in grid], axis=0)


def _sizes4(a):
    """a with its shape padded to four axes on the left."""
    return a.reshape((1,) * (4 - a.ndim) + a.shape) if a.ndim < 4 else a


def _grid_tile(image, own, region):
    """gridgrad of the region, cut to the tile's own pixels."""
    (r0, r1, c0, c1), (a, _, c, _) = own, region
    g = _ept.gridgrad(_dense(image))
    return g[r0 - a:r1 - a, c0 - c:c1 - c]


def _div_tile(field, own, region):
    """griddiv of the region, cut to the tile's own pixels, as (h, w, C)."""
    (r0, r1, c0, c1), (a, _, c, _) = own, region
    x = _ept.griddiv(_dense(field))
    return x[:, r0 - a:r1 - a, c0 - c:c1 - c].transpose(1, 2, 0)


def gridgrad(x):
    """``g = gridgrad(x)`` on a Dask image (see epitoolbox.gridgrad):
    chunked over rows and columns as x is, every chunk computed with the
    next row and column of its neighbours, so the bits are the in-memory
    ones for every chunking. Returns (H, W, C, 2)."""
    x = _sizes4(_array("gridgrad", x))[0]               # (C, H, W): frames after the first unread
    x = x.rechunk({0: -1})
    C = x.shape[0]
    delayed = dask.delayed(_grid_tile, pure=True)
    return _assemble(x.chunks[1], x.chunks[2], 1,
                     lambda own, rg: delayed(x[:, rg[0]:rg[1], rg[2]:rg[3]], own, rg), (C, 2))


def griddiv(g):
    """``x = griddiv(g)`` on a Dask field (H, W, C, 2) (see
    epitoolbox.griddiv): chunked over rows and columns as g is, every chunk
    computed with one row and column of its neighbours on each side, so the
    bits are the in-memory ones for every chunking. Returns (C, H, W)."""
    g = _sizes4(_array("griddiv", g))
    if g.shape[3] != 2:
        raise _error("griddiv", "bandCount", "The function expects 2 bands.")
    g = g.rechunk({2: -1, 3: -1})
    C = g.shape[2]
    delayed = dask.delayed(_div_tile, pure=True)
    x = _assemble(g.chunks[0], g.chunks[1], 1,
                  lambda own, rg: delayed(g[rg[0]:rg[1], rg[2]:rg[3]], own, rg), (C,))
    return x.transpose(2, 0, 1)


def _outside(name):
    return _error(name, "outsideRadius",
                  "A neighbour lies outside the radius: every neighbour must be within radius rows "
                  "and columns of its pixel")


def _rows_and_columns(name, nbr, W, P):
    """The image rows and columns of the indices nbr, which must lie in
    the image."""
    q = nbr.astype(np.int64)
    if q.size and (q.min() < 0 or q.max() >= P):
        raise _error(name, "neighbourIndex", "The neighbour indices must lie between 0 and M*N-1")
    return np.divmod(q, W)


def _check_radius(name, nbr, rows, cols, W, P, radius):
    """Refuses neighbours of the pixels rows x cols (ranges; nbr their
    lists, (h, w, K)) further than radius rows or columns from them."""
    qr, qc = _rows_and_columns(name, nbr, W, P)
    pr = np.arange(rows[0], rows[1]).reshape(-1, 1, 1)
    pc = np.arange(cols[0], cols[1]).reshape(1, -1, 1)
    if qr.size and (np.abs(qr - pr).max() > radius or np.abs(qc - pc).max() > radius):
        raise _outside(name)


def _local_lists(name, nbr, W, P, radius, own, region):
    """The lists of the region's pixels (nbr: (b-a, d-c, K) image indices)
    as indices into the region, (n, K) int32. A pixel of the halo whose
    neighbour lies outside the region points at itself: its own output is
    not kept, and it sends nothing to a pixel that is."""
    (r0, r1, c0, c1), (a, b, c, d) = own, region
    _check_radius(name, nbr[r0 - a:r1 - a, c0 - c:c1 - c], (r0, r1), (c0, c1), W, P, radius)
    qr, qc = _rows_and_columns(name, nbr, W, P)
    pr = np.arange(a, b).reshape(-1, 1, 1)
    pc = np.arange(c, d).reshape(1, -1, 1)
    inside = (qr >= a) & (qr < b) & (qc >= c) & (qc < d)
    width = d - c
    local = np.where(inside, (qr - a) * width + (qc - c), (pr - a) * width + (pc - c))
    return np.ascontiguousarray(local.reshape(-1, nbr.shape[-1]), dtype=np.int32)


def _graph_tile(name, values, w, nbr, W, P, radius, own, region):
    (r0, r1, c0, c1), (a, b, c, d) = own, region
    lists = _local_lists(name, nbr, W, P, radius, own, region)
    weights = _dense(w).reshape(lists.shape)
    if name == "graphgrad":
        y = _ept.graphgrad(_dense(values), weights, lists)
        return y[r0 - a:r1 - a, c0 - c:c1 - c]
    x = _ept.graphdiv(_dense(values), weights, lists)
    return x[:, r0 - a:r1 - a, c0 - c:c1 - c].transpose(1, 2, 0)


def _graph_lists(name, w, nbr, H, W, radius, row_chunks, col_chunks):
    """w and nbr as (H, W, K) Dask arrays in the output's pixel chunks;
    lists held in memory checked here, before any task."""
    if not isinstance(radius, (int, np.integer)) or isinstance(radius, bool) or radius < 0:
        raise _error(name, "badRadius", "radius= must be a nonnegative integer")
    in_memory = not isinstance(nbr, da.Array)
    if in_memory:
        nbr = np.asarray(nbr)
        if nbr.dtype != np.int32:
            if nbr.dtype.kind in "iu" and (nbr.size == 0 or (nbr.min() >= -2**31 and nbr.max() < 2**31)):
                nbr = nbr.astype(np.int32)
    nbr = _array(name, nbr, np.int32)
    w = _array(name, w)
    P = H * W
    K = nbr.size // P if P else 0
    if P == 0 or nbr.size != P * K or w.size != P * K:
        raise _incompatible(name)
    nbr = nbr.reshape(H, W, K)
    w = w.reshape(H, W, K)
    if in_memory:
        _check_radius(name, nbr.compute(), (0, H), (0, W), W, P, radius)
    chunks = (row_chunks, col_chunks, (K,))
    return w.rechunk(chunks), nbr.rechunk(chunks), K


def graphgrad(x, w, nbr, *, radius):
    """``y = graphgrad(x, w, nbr, radius=R)`` on a Dask image (see
    epitoolbox.graphgrad): every neighbour within R rows and columns of its
    pixel; chunked over rows and columns as x is, each chunk computed from
    its region widened by R, the same bits as in memory. Returns
    (H, W, C, K)."""
    name = "graphgrad"
    x = _array(name, x)
    if x.ndim == 2:
        x = x[None]
    if x.ndim != 3:
        raise _incompatible(name)
    x = x.rechunk({0: -1})
    C, H, W = x.shape
    w, nbr, K = _graph_lists(name, w, nbr, H, W, radius, x.chunks[1], x.chunks[2])
    delayed = dask.delayed(_graph_tile, pure=True)

    def make(own, rg):
        a, b, c, d = rg
        return delayed(name, x[:, a:b, c:d], w[a:b, c:d], nbr[a:b, c:d], W, H * W, radius, own, rg)

    return _assemble(x.chunks[1], x.chunks[2], radius, make, (C, K))


def graphdiv(y, w, nbr, *, radius):
    """``x = graphdiv(y, w, nbr, radius=R)`` on a Dask field (H, W, C, K)
    (see epitoolbox.graphdiv): every neighbour within R rows and columns of
    its pixel; each output chunk is the scatter of its region widened by R,
    restricted to it, which adds every pixel's updates in the in-memory
    order: the same bits as in memory. Returns (C, H, W)."""
    name = "graphdiv"
    y = _array(name, y)
    if y.ndim != 4:
        raise _incompatible(name)
    y = y.rechunk({2: -1, 3: -1})
    H, W, C, K = y.shape
    w, nbr, K2 = _graph_lists(name, w, nbr, H, W, radius, y.chunks[0], y.chunks[1])
    if K2 != K:
        raise _incompatible(name)
    delayed = dask.delayed(_graph_tile, pure=True)

    def make(own, rg):
        a, b, c, d = rg
        return delayed(name, y[a:b, c:d], w[a:b, c:d], nbr[a:b, c:d], W, H * W, radius, own, rg)

    return _assemble(y.chunks[0], y.chunks[1], radius, make, (C,)).transpose(2, 0, 1)


# -- factor products -------------------------------------------------------

def dyadsum(u, s, v):
    """``y = dyadsum(u, s, v)`` chunk by chunk over the slices of v (see
    epitoolbox.dyadsum): u and s must hold one whole slice per slice of v
    (u: slices + (cU, M) with cU >= k, s: slices + (rS,) with rS >= k, in
    any shape of that many slices); they are reshaped and rechunked to v's
    slice chunks. Slices that overlap (fewer than k rows of u, or values of
    s, per slice) are refused. The same bits for every chunking."""
    name = "dyadsum"
    u, s, v = (_array(name, a) for a in (u, s, v))
    if v.ndim < 2 or u.ndim < 2 or s.ndim < 1:
        raise _error(name, "overlappingSlices",
                     "u must have at least 2 axes, s at least 1 and v at least 2: one slice per slice of v")
    slices = v.shape[:-2]
    S = math.prod(slices)
    cV, N = v.shape[-2:]
    cU, M = u.shape[-2:]
    rS = s.shape[-1]
    k = min(M, N, cV)
    if cU < k or rS < k:
        raise _error(name, "overlappingSlices",
                     "The slices of u and s overlap (fewer than k = min(M, N, cV) rows of u or values "
                     "of s per slice): the chunked form reads whole slices only")
    if math.prod(u.shape[:-2]) != S or math.prod(s.shape[:-1]) != S:
        raise _incompatible(name)
    v = v.rechunk({v.ndim - 2: -1, v.ndim - 1: -1})
    u = _like(name, u, slices + (cU, M), v.chunks[:-2] + ((cU,), (M,)))
    s = _like(name, s, slices + (rS,), v.chunks[:-2] + ((rS,),))
    L = _LETTERS[:len(slices)]

    def block(ub, sb, vb):
        return _ept.dyadsum(_dense(ub), _dense(sb), _dense(vb))

    return da.blockwise(block, L + "nm", u, L + "pm", s, L + "r", v, L + "qn", dtype=np.float64,
                        meta=np.empty((0,) * (len(L) + 2)), concatenate=True)


# -- the mixed-norm ball ---------------------------------------------------

def _blocks_by_groups(x):
    """x's blocks as a list over the chunks of its last axis, each the list
    of its blocks along the other axes (in C order)."""
    blocks = x.to_delayed()
    return [list(blocks[..., j].ravel()) for j in range(blocks.shape[-1])]


def _maxima(block):
    return _chunks.maxima(_dense(block).reshape(-1, block.shape[-1]))


def _sets(block, levels):
    return _chunks.sets(_dense(block).reshape(-1, block.shape[-1]), _dense(levels))


def _clip(block, levels):
    return _chunks.clip(_dense(block).reshape(-1, block.shape[-1]), _dense(levels)).reshape(block.shape)


def blockclip(x, eta, w, *, most_rounds=100):
    """``y = blockclip(x, eta, w)`` with x a Dask array (groups along its
    last axis, see epitoolbox.blockclip).

    Unlike the other functions this one computes when it is called: the
    common mass is found in rounds, each a map over the chunks (every
    group's largest magnitude, then its count and compensated sum of the
    entries above its level, from the toolbox's own per-chunk kernels)
    and a reduce of those per-group quantities on the caller, until the
    sets of entries repeat. Only per-group quantities travel; x itself is
    persisted on the workers (``x.persist()``) and never gathered. The
    result is a lazy array: the clip of every chunk at its groups' levels.

    Bits: the same for every number of workers and every chunking of the
    last (group) axis. Chunks that split a group (chunks along the other
    axes) add that group's per-chunk sums in chunk order, which can move
    a level by a unit in the last place. The in-memory call walks sorted
    breakpoints instead; both are within its help's bound of the exact
    projection, not bit for bit equal to each other.
    """
    name = "blockclip"
    x = _array(name, x)
    if x.ndim == 0:
        x = x.reshape(1)
    M = x.shape[-1]
    eta = np.asarray(eta, dtype=np.float64).ravel()
    if eta.size == 0:
        raise _error(name, "emptyRadius", "The radius must have at least one element")
    eta = float(eta[0])
    if not eta >= 0:
        raise _error(name, "negativeRadius", "The radius must be a nonnegative number")
    w = np.asarray(w.compute() if isinstance(w, da.Array) else w, dtype=np.float64).ravel()
    if w.size < M:
        raise _error(name, "shortWeights", "The weights must have at least one element per row")
    w = w[:M]
    if not np.all(np.isfinite(w)):
        raise _error(name, "nonfiniteWeights", "The weights must be finite numbers")
    if np.any(w < 0):
        raise _error(name, "negativeWeights", "The weights must be nonnegative numbers")
    x = x.persist()
    groups = _blocks_by_groups(x)
    cuts = _cuts(x.chunks[-1])
    maxima = dask.delayed(_maxima, pure=True)
    parts = dask.compute([[maxima(b) for b in column] for column in groups])[0]
    peak = np.concatenate([np.max(np.stack(column), axis=0) for column in parts])
    if not np.all(np.isfinite(peak)):
        raise _error(name, "nonfiniteEntries", "The matrix entries must be finite numbers")
    if np.sum(w * peak) <= eta:
        return x.map_blocks(np.array, dtype=np.float64)
    sets = dask.delayed(_sets, pure=True)
    levels = np.zeros(M)
    before = None
    for _ in range(most_rounds):
        parts = dask.compute([[sets(b, levels[cuts[j]:cuts[j + 1]]) for b in column]
                              for j, column in enumerate(groups)])[0]
        counts, sums = [], []
        for column in parts:
            count, total, error = column[0][0].copy(), column[0][1].copy(), column[0][2].copy()
            for more in column[1:]:         # the chunks of these groups, in chunk order
                count += more[0]
                total += more[1]
                error += more[2]
            counts.append(count)
            sums.append(total + error)
        counts, sums = np.concatenate(counts), np.concatenate(sums)
        v = _chunks.model_root(sums, counts, w, eta)
        levels = np.where(counts > 0, np.maximum((sums - v) / np.maximum(counts, 1), 0.0), 0.0)
        if before is not None and np.array_equal(counts, before):
            break
        before = counts

    def clip(block, block_id=None):
        j = block_id[-1]
        return _clip(block, levels[cuts[j]:cuts[j + 1]])

    return x.map_blocks(clip, dtype=np.float64, meta=np.empty((0,) * x.ndim))
