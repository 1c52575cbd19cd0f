# SPDX-License-Identifier: BSD-3-Clause
"""Worked examples with exact values, the layout rule, the shapes of the
outputs and the errors of every function, through the package."""

import importlib
from pathlib import Path

import numpy as np
import pytest

import epitoolbox as ept

ROOT = Path(__file__).resolve().parents[2]


def a(*values):
    return np.array(values, dtype=np.float64)


# (function, inputs, expected outputs): values worked out by hand.
EXAMPLES = [
    # outside the cone: t = (s + |y|)/2, x = y t/|y|
    ("roundcone", (a(3, 4), a(0)), (a(1.5, 2), np.float64(2.5))),
    ("roundcone", (a(3, 4), a(6)), (a(3, 4), np.float64(6))),       # inside
    ("roundcone", (a(3, 4), a(-5)), (a(0, 0), np.float64(0))),      # in the polar cone
    ("roundcone", (a(1e200, 1e200), a(0)), (a(5e199, 5e199), np.float64(np.hypot(1e200, 1e200) / 2))),
    ("ridgecone", (a(3, 4), a(0)), (a(1.5, 2), np.float64(2.5))),
    # sorted |y| = 4, 3: tau = (1 + 4 + 3)/3 lies above nothing left
    ("supcone", (a(3, -4), a(1)), (a(8 / 3, -8 / 3), np.float64(8 / 3))),
    ("supcone", (a(3, -4), a(5)), (a(3, -4), np.float64(5))),
    # tau - 0 = max(1 - tau, 0) + max(2 - tau, 0): tau = 1
    ("crestpull", (a(0), a(1, 2)), (a(1),)),
    ("peakcone", (a(1, 2), a(0), a(0, 0.5)), (a(1, 0.5), np.float64(1))),
    # two groups (the columns of a (3, 2) array) of ones: each clipped at 1/2
    ("blockclip", (np.ones((3, 2)), 1.0, a(1, 1)), (np.full((3, 2), 0.5),)),
    ("blockclip", (np.ones((3, 2)), 2.0, a(1, 1)), (np.ones((3, 2)),)),
    # one slice: U (slice, column, row), so the slice is 3 * (1, 2)' * (4, 5, 6),
    # returned transposed, (slice, N, M)
    ("dyadsum", (np.array([[[1.0, 2.0], [0, 0]]]), np.array([[3.0, 0]]),
                 np.array([[[4.0, 5.0, 6.0], [0, 0, 0]]])),
     (np.array([[[12.0, 24.0], [15.0, 30.0], [18.0, 36.0]]]),)),
]


@pytest.mark.parametrize("name, inputs, expected", EXAMPLES)
def test_worked_examples(name, inputs, expected):
    result = getattr(ept, name)(*inputs)
    result = result if isinstance(result, tuple) else (result,)
    assert len(result) == len(expected)
    for got, want in zip(result, expected):
        assert got.dtype == np.float64
        assert got.shape == np.shape(want)
        np.testing.assert_array_equal(got, want)


def test_gridgrad_bands_follow_the_reversed_layout():
    # A (C, H, W) = (1, 2, 3) image: g is (H, W, C, 2), band 0 along H.
    x = np.arange(6.0).reshape(1, 2, 3)
    g = ept.gridgrad(x)
    assert g.shape == (2, 3, 1, 2)
    np.testing.assert_array_equal(g[..., 0, 0], [[3, 3, 3], [0, 0, 0]])
    np.testing.assert_array_equal(g[..., 0, 1], [[1, 1, 0], [1, 1, 0]])
    # A two-dimensional (H, W) image is one channel.
    np.testing.assert_array_equal(ept.gridgrad(x[0]), g)
    assert ept.griddiv(g).shape == (1, 2, 3)


def test_graphgrad_lists_follow_the_reversed_layout():
    # (H, W) = (2, 2): neighbour lists (P, K), pixel p the C-order index.
    x = np.array([[1.0, 2.0], [4.0, 8.0]])
    nbr = np.array([[1], [3], [0], [2]], dtype=np.int32)
    w = np.array([[1.0], [2.0], [3.0], [0.5]])
    y = ept.graphgrad(x, w, nbr)
    assert y.shape == (2, 2, 1, 1)
    np.testing.assert_array_equal(y[..., 0, 0], [[(1 - 2) * 1, (2 - 8) * 2], [(4 - 1) * 3, (8 - 4) * 0.5]])
    assert ept.graphdiv(y, w, nbr).shape == (1, 2, 2)


# The shapes of the outputs for inputs of every number of dimensions.
SHAPES = [
    ("roundcone", ((4, 3, 2), (4, 3)), [(4, 3, 2), (4, 3)]),
    ("roundcone", ((5,), ()), [(5,), ()]),
    ("supcone", ((2, 6), (2,)), [(2, 6), (2,)]),
    ("peakcone", ((2, 3, 6), (6,), (2, 3, 6)), [(2, 3, 6), (2, 3)]),
    ("crestpull", ((2, 3), (2, 3, 4)), [(2, 3)]),
    ("blockclip", ((5, 4), (), (4,)), [(5, 4)]),
    ("blockclip", ((2, 5, 4), (), (4,)), [(2, 5, 4)]),
    ("gridgrad", ((3, 5, 6),), [(5, 6, 3, 2)]),
    ("griddiv", ((5, 6, 3, 2),), [(3, 5, 6)]),
    ("dyadsum", ((7, 3, 3), (7, 3), (7, 3, 4)), [(7, 4, 3)]),
    ("dyadsum", ((3, 3), (3,), (3, 4)), [(4, 3)]),
]


@pytest.mark.parametrize("name, shapes, expected", SHAPES)
def test_output_shapes(name, shapes, expected):
    rng = np.random.default_rng(1)
    inputs = [np.abs(rng.standard_normal(s)) for s in shapes]
    result = getattr(ept, name)(*inputs)
    result = result if isinstance(result, tuple) else (result,)
    assert [r.shape for r in result] == expected
    for r in result:
        assert r.flags.c_contiguous and r.flags.writeable and r.dtype == np.float64


def test_numbers_and_lists_are_converted():
    x, t = ept.roundcone([3, 4], 0)
    np.testing.assert_array_equal(x, [1.5, 2])
    assert t == 2.5
    y = ept.graphgrad([[1.0, 2.0]], [[1.0], [1.0]], [[1], [0]])
    np.testing.assert_array_equal(y[..., 0, 0], [[-1, 1]])


def test_exports_follow_the_function_list():
    listed = [line.split()[0] for line in (ROOT / "src" / "functions.txt").read_text().splitlines()
              if line[:1].isalpha()]
    assert [n for n in ept.__all__ if n[0].islower()] == listed
    for name in listed:
        assert callable(getattr(ept, name))
    assert ept.__version__ == (ROOT / "VERSION").read_text().split()[0]


def identifier(name, reason):
    return f"epitoolbox:{name}:{reason}"


Z = np.zeros
I32 = np.int32

# (function, inputs, reason, built-in type): the gateways' checks, in
# cases where one check alone fails.
ERRORS = [
    ("roundcone", (Z(2),), "inputCount", TypeError),
    ("roundcone", (Z(2), Z(1), Z(1)), "inputCount", TypeError),
    ("roundcone", (Z(2, dtype=complex), Z(1)), "complexInput", TypeError),
    ("roundcone", (Z(2, dtype=np.float32), Z(1)), "classMismatch", TypeError),
    ("roundcone", ("text", Z(1)), "classMismatch", TypeError),
    ("roundcone", (Z((1, 1, 1, 1, 2)), Z(1)), "tooManyDimensions", ValueError),
    ("roundcone", (Z((3, 2)), Z(2)), "incompatibleInputs", ValueError),
    ("ridgecone", (Z((3, 2)), Z(4)), "incompatibleInputs", ValueError),
    ("supcone", (Z(2),), "inputCount", TypeError),
    ("supcone", (Z((3, 2)), Z(3), Z(5)), "incompatibleWeights", ValueError),
    ("supcone", (Z((3, 2)), Z(2)), "incompatibleInputs", ValueError),
    ("supcone", (Z((3, 2)), Z(3), np.array([[1.0, -0.0], [np.nan, -1e-300], [2.0, 0.0]])), "negativeWeights", ValueError),
    ("dyadsum", (Z((1, 2, 4)), Z((1, 1)), Z((1, 2, 5))), "shortSecondInput", ValueError),
    ("crestpull", (Z(3), Z((4, 2))), "incompatibleInputs", ValueError),
    ("crestpull", (Z(1), Z(2), Z(3)), "incompatibleInputs", ValueError),
    ("peakcone", (Z(2), Z(1)), "inputCount", TypeError),
    ("peakcone", (Z((3, 2)), Z(3), Z(5)), "incompatibleInputs", ValueError),
    ("blockclip", (Z((2, 2)), 1.0), "inputCount", TypeError),
    ("blockclip", (Z((2, 2)), -1.0, Z(2)), "negativeRadius", ValueError),
    ("blockclip", (Z((2, 2)), Z(0), Z(2)), "emptyRadius", ValueError),
    ("blockclip", (Z((2, 2)), 1.0, Z(1)), "shortWeights", ValueError),
    ("blockclip", (Z((2, 2)), 1.0, np.array([1.0, -1.0])), "negativeWeights", ValueError),
    ("blockclip", (np.array([[np.inf, 0.0]]), 1.0, Z(2)), "nonfiniteEntries", ValueError),
    ("gridgrad", (), "inputCount", TypeError),
    ("gridgrad", (Z(2, dtype=I32),), "classMismatch", TypeError),
    ("griddiv", (Z((3, 3)),), "bandCount", ValueError),
    ("graphgrad", (Z((2, 2)), Z((4, 1)), Z((4, 1))), "classMismatch", TypeError),
    ("graphgrad", (Z((2, 2)), Z((3, 1)), Z((3, 1), dtype=I32)), "incompatibleInputs", ValueError),
    ("graphgrad", (Z((2, 2)), Z((4, 1)), np.full((4, 1), 4, dtype=I32)), "neighbourIndex", ValueError),
    ("graphdiv", (Z((2, 2, 1, 2)), Z((4, 1)), Z((4, 1), dtype=I32)), "incompatibleInputs", ValueError),
    ("dyadsum", (Z((2, 2, 2)), Z((2, 2))), "inputCount", TypeError),
    ("dyadsum", (Z((1, 1, 2)), Z((2, 2)), Z((2, 2, 2))), "shortFirstInput", ValueError),
]


@pytest.mark.parametrize("name, inputs, reason, builtin", ERRORS)
def test_errors_carry_identifier_and_type(name, inputs, reason, builtin):
    with pytest.raises(ept.Error) as caught:
        getattr(ept, name)(*inputs)
    err = caught.value
    assert err.identifier == identifier(name, reason)
    assert isinstance(err, builtin)
    assert str(err).startswith(name + ": ")


def test_error_texts_are_the_gateways():
    with pytest.raises(TypeError, match=r"^roundcone: This function takes 2 inputs$"):
        ept.roundcone(1)
    with pytest.raises(ValueError, match=r"^griddiv: The function expects 2 bands\.$"):
        ept.griddiv(np.zeros(3))


def test_output_count_is_the_gateways_check():
    module = importlib.import_module("epitoolbox._roundcone")
    with pytest.raises(TypeError) as caught:
        module.call(1, (a(3, 4), a(0)))
    assert caught.value.identifier == identifier("roundcone", "outputCount")
    assert str(caught.value) == "roundcone: This function gives 2 output"


# Arrays that cannot be read in place are refused, never copied.
class Sub(np.ndarray):
    pass


REFUSED = [
    (np.zeros((3, 2)).T, "notContiguous", "np.ascontiguousarray"),
    (np.asfortranarray(np.zeros((3, 2))), "notContiguous", "np.ascontiguousarray"),
    (np.zeros(8)[::2], "notContiguous", "np.ascontiguousarray"),
    (np.frombuffer(bytearray(8 * 4 + 1), dtype=np.float64, count=4, offset=1), "notContiguous",
     "np.ascontiguousarray"),
    (np.zeros(4, dtype=">f8"), "byteOrder", "newbyteorder"),
    (np.ma.masked_array(np.zeros(4)), "arraySubclass", "MaskedArray"),
    (np.zeros(4).view(Sub), "arraySubclass", "Sub"),
]


@pytest.mark.parametrize("y, reason, hint", REFUSED)
def test_layouts_that_cannot_be_read_in_place_are_refused(y, reason, hint):
    with pytest.raises(TypeError) as caught:
        ept.roundcone(y, np.zeros(1))
    assert caught.value.identifier == identifier("roundcone", reason)
    assert hint in str(caught.value)


def test_layout_checks_come_in_the_gateways_order():
    fortran = np.asfortranarray(np.zeros((3, 2)))
    # The count before anything, the class before the layout.
    with pytest.raises(TypeError) as caught:
        ept.roundcone(fortran)
    assert caught.value.identifier == identifier("roundcone", "inputCount")
    with pytest.raises(TypeError) as caught:
        ept.roundcone(np.asfortranarray(np.zeros((3, 2), dtype=np.float32)), np.zeros(2))
    assert caught.value.identifier == identifier("roundcone", "classMismatch")


def test_read_only_inputs_are_read():
    y = a(3, 4)
    y.flags.writeable = False
    x, t = ept.roundcone(y, a(0))
    np.testing.assert_array_equal(x, [1.5, 2])
