# SPDX-License-Identifier: BSD-3-Clause
"""blockclip's per-chunk quantities: against NumPy on each chunk, and a
projection built from them over chunks against blockclip in one call."""

import numpy as np
import pytest

import epitoolbox as ept
from epitoolbox import _chunks


def test_per_chunk_quantities_are_numpys():
    rng = np.random.default_rng(5)
    x = rng.standard_normal((40, 7))
    levels = rng.uniform(0, 1.5, 7)
    np.testing.assert_array_equal(_chunks.maxima(x), np.abs(x).max(axis=0))
    counts, sums, errors = _chunks.sets(x, levels)
    above = np.abs(x) > levels
    np.testing.assert_array_equal(counts, above.sum(axis=0))
    np.testing.assert_allclose(sums + errors, np.where(above, np.abs(x), 0).sum(axis=0), rtol=1e-15)
    np.testing.assert_array_equal(_chunks.clip(x, levels), np.clip(x, -levels, levels))


@pytest.mark.parametrize("widths", [(9,), (1, 8), (3, 3, 3), (2, 1, 6)])
@pytest.mark.parametrize("eta", [0.0, 0.5, 5.0, 1e6])
def test_projection_over_chunks_is_blockclips(widths, eta):
    rng = np.random.default_rng(len(widths))
    x = rng.standard_normal((30, sum(widths)))
    w = rng.uniform(0.5, 2, x.shape[1])
    cuts = np.cumsum((0,) + widths)
    chunks = [np.ascontiguousarray(x[:, a:b]) for a, b in zip(cuts[:-1], cuts[1:])]
    y = np.concatenate(_chunks.project(chunks, eta, w), axis=1)
    np.testing.assert_allclose(y, ept.blockclip(x, eta, w), rtol=0, atol=1e-12 * np.abs(x).max())


def test_parts_refuse_what_blockclip_refuses():
    with pytest.raises(TypeError) as caught:
        _chunks.sets(np.zeros((2, 2), dtype=np.float32), np.zeros(2))
    assert caught.value.identifier == "epitoolbox:blockclip_parts:classMismatch"
    with pytest.raises(ValueError) as caught:
        _chunks.sets(np.zeros((2, 3)), np.zeros(2))
    assert caught.value.identifier == "epitoolbox:blockclip_parts:shortLevels"
