# SPDX-License-Identifier: BSD-3-Clause
"""The functions as the package exports them: each converts Python numbers
and lists, runs its gateway (epitoolbox._<name>.call) with its own output
count, and gives its outputs their documented shapes (views of the arrays
the driver filled: nothing is copied)."""

from importlib import import_module

import numpy as np

from . import _docs

_ndarray = np.ndarray
_INT32_MIN, _INT32_MAX = -2**31, 2**31 - 1


def _convert(value, index):
    """A Python number or list as the array the gateway reads: float64, or
    int32 for a neighbour list (index); anything else is left to the
    gateway's checks (which then name what is wrong)."""
    if isinstance(value, _ndarray) or not isinstance(value, (int, float, complex, list, tuple, np.generic)):
        return value
    try:
        a = np.array(value)
    except (ValueError, TypeError):  # ragged lists: left as they are
        return value
    kind = a.dtype.kind
    if index:
        if kind in "biu" and (a.size == 0 or (a.min() >= _INT32_MIN and a.max() <= _INT32_MAX)):
            return a.astype(np.int32)
        if kind == "f" and a.size == 0:
            return a.astype(np.int32)
        return a
    return a.astype(np.float64) if kind in "biuf" else a


def _inputs(args, index_inputs):
    if all(type(a) is _ndarray for a in args):
        return args
    return tuple(_convert(a, k in index_inputs) for k, a in enumerate(args))


# The shapes of the outputs, from the inputs (which the gateway accepted) and
# the outputs as the gateway made them (sizes reversed, four of them, or two
# for blockclip). Each is a reshape of a C-contiguous array: a view.
def _pixelwise(args, out):
    y = args[0]
    x, t = out
    return x.reshape(y.shape), t.reshape(y.shape[:-1])


def _like_first(args, out):
    return out.reshape(np.shape(args[0]))


def _as_returned(args, out):
    return out


def _image(args, out):  # (1, C, H, W) -> (C, H, W)
    return out.reshape(out.shape[1:])


def _stack(args, out):  # slices of V before the last two axes
    return out.reshape(np.shape(args[2])[:-2] + out.shape[2:])


# name: (outputs, positions of int32 inputs, output shapes)
_TABLE = {
    "roundcone": (2, (), _pixelwise),
    "ridgecone": (2, (), _pixelwise),
    "supcone": (2, (), _pixelwise),
    "peakcone": (2, (), _pixelwise),
    "crestpull": (1, (), _like_first),
    "blockclip": (1, (), _like_first),
    "gridgrad": (1, (), _as_returned),
    "griddiv": (1, (), _image),
    "graphgrad": (1, (2,), _as_returned),
    "graphdiv": (1, (2,), _image),
    "dyadsum": (1, (), _stack),
}


def outputs_of(name):
    """How many outputs function `name` gives."""
    return _TABLE[name][0]


def index_inputs_of(name):
    """The positions of function `name`'s int32 inputs."""
    return _TABLE[name][1]


def make(name):
    """The function `name` as the package exports it."""
    nout, index_inputs, shape = _TABLE[name]
    call = import_module("epitoolbox._" + name).call

    def function(*args):
        args = _inputs(args, index_inputs)
        return shape(args, call(nout, args))

    function.__name__ = function.__qualname__ = name
    function.__module__ = "epitoolbox"
    function.__doc__ = _docs.text(name)
    return function
