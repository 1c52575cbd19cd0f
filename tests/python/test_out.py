# SPDX-License-Identifier: BSD-3-Clause
"""out=: the caller's arrays filled in place with the bits of a plain call,
whatever they held before (zero-filled first where the driver relies on
zeros), checked for shape, dtype, layout and overlap, and nothing else
allocated."""

import tracemalloc

import numpy as np
import pytest

import epitoolbox as ept
from test_memory_threads import CALLS


def outputs(result):
    return result if isinstance(result, tuple) else (result,)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_out_gives_the_bits_of_a_plain_call_in_the_callers_arrays(name):
    f = getattr(ept, name)
    plain = outputs(f(*CALLS[name]))
    given = tuple(np.full(p.shape, np.nan) for p in plain)  # garbage before the call
    result = outputs(f(*CALLS[name], out=given if len(given) > 1 else given[0]))
    for got, buffer, want in zip(result, given, plain):
        assert got is buffer
        np.testing.assert_array_equal(got.view(np.uint64), want.view(np.uint64))


@pytest.mark.parametrize("name", sorted(CALLS))
def test_out_allocates_nothing(name):
    f = getattr(ept, name)
    given = tuple(np.empty_like(p) for p in outputs(f(*CALLS[name])))
    out = given if len(given) > 1 else given[0]
    f(*CALLS[name], out=out)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        f(*CALLS[name], out=out)
        peak = tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()
    assert peak < 4096


y = np.array([[3.0, 4.0], [1.0, 0.0]])
s = np.array([0.0, 2.0])

# (out, reason, built-in type)
REFUSED = [
    ((np.empty((2, 2)), np.empty(3)), "outShape", ValueError),
    ((np.empty((4,)), np.empty(2)), "outShape", ValueError),
    ((np.empty((2, 2), dtype=np.float32), np.empty(2)), "outType", TypeError),
    ((np.empty((2, 2)).T, np.empty(2)), "outType", TypeError),
    ((np.empty((2, 2)),), "outType", TypeError),
    ((y, np.empty(2)), "outOverlap", ValueError),
    ((np.empty((2, 2)), s), "outOverlap", ValueError),
]


@pytest.mark.parametrize("out, reason, builtin", REFUSED)
def test_out_is_checked(out, reason, builtin):
    with pytest.raises(ept.Error) as caught:
        ept.roundcone(y, s, out=out)
    assert caught.value.identifier == f"epitoolbox:roundcone:{reason}"
    assert isinstance(caught.value, builtin)


def test_out_outputs_must_not_overlap_each_other():
    both = np.empty(6)
    with pytest.raises(ValueError) as caught:
        ept.roundcone(y, s, out=(both[:4].reshape(2, 2), both[3:5]))
    assert caught.value.identifier == "epitoolbox:roundcone:outOverlap"


def test_out_read_only_is_refused():
    x = np.empty((2, 2))
    x.flags.writeable = False
    with pytest.raises(TypeError):
        ept.roundcone(y, s, out=(x, np.empty(2)))


def test_gateway_checks_come_before_out_checks():
    with pytest.raises(TypeError) as caught:
        ept.roundcone(y, out=(np.empty(1), np.empty(1)))
    assert caught.value.identifier == "epitoolbox:roundcone:inputCount"
    with pytest.raises(ValueError) as caught:
        ept.roundcone(y, np.zeros(3), out=(np.empty(1), np.empty(1)))
    assert caught.value.identifier == "epitoolbox:roundcone:incompatibleInputs"
