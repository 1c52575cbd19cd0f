# SPDX-License-Identifier: BSD-3-Clause
"""The functions as the package exports them: each converts Python numbers
and lists, runs its gateway (epitoolbox._<name>.call) with its own output
count, and gives its outputs their documented shapes (views of the arrays
the driver filled: nothing is copied)."""

from importlib import import_module

import numpy as np

from . import _docs, _errors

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
    return tuple(_convert(a, k in index_inputs) for k, a in enumerate(args))


# The shapes of the outputs, from the inputs' shapes (computed before
# the call, so that out= can be checked against them where the gateway
# creates each output; the gateway's own checks come first). The gateway
# makes each output with four sizes (two for blockclip), the NumPy shape
# reversed; the shapes below only drop or add axes of size 1 (blockclip's
# splits its columns back into x's axes): a reshape, a view.
def _sizes(shape):
    """The four column-major sizes of an input of this NumPy shape."""
    d = tuple(reversed(shape)) + (1, 1, 1, 1)
    return d[:4]


def _pixelwise(args):
    y = args[0].shape
    return y, y[:-1]


def _like_first(args):
    return (args[0].shape,)


def _gridgrad(args):
    d = _sizes(args[0].shape)
    return ((d[1], d[0], d[2], 2),)


def _image(c, h, w):
    return ((c, h, w),)


def _griddiv(args):
    d = _sizes(args[0].shape)       # (2, C, W, H)
    return _image(d[1], d[3], d[2])


def _graphgrad(args):
    x, k = _sizes(args[0].shape), _sizes(args[2].shape)[0]
    return ((x[1], x[0], x[2], k),)


def _graphdiv(args):
    d = _sizes(args[0].shape)       # (K, C, W, H)
    return _image(d[1], d[3], d[2])


def _dyadsum(args):
    m, v = _sizes(args[0].shape)[0], args[2].shape
    return (v[:-2] + (_sizes(v)[0], m),)


# name: (outputs, positions of int32 inputs, output shapes)
_TABLE = {
    "roundcone": (2, (), _pixelwise),
    "ridgecone": (2, (), _pixelwise),
    "supcone": (2, (), _pixelwise),
    "peakcone": (2, (), _pixelwise),
    "crestpull": (1, (), _like_first),
    "blockclip": (1, (), _like_first),
    "gridgrad": (1, (), _gridgrad),
    "griddiv": (1, (), _griddiv),
    "graphgrad": (1, (2,), _graphgrad),
    "graphdiv": (1, (2,), _graphdiv),
    "dyadsum": (1, (), _dyadsum),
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

    if nout == 1:
        def pairs(args):
            return ((None, shape(args)[0]),)
    else:
        def pairs(args):
            a, b = shape(args)
            return ((None, a), (None, b))

    def function(*args, out=None):
        for a in args:
            if type(a) is not _ndarray:
                args = _inputs(args, index_inputs)
                break
        if out is None:
            try:
                made = pairs(args)
            except (AttributeError, IndexError, TypeError):
                made = None  # inputs the gateway refuses (it says why): no shapes
            return call(nout, args, made)
        try:
            shapes = shape(args)
        except (AttributeError, IndexError, TypeError):
            shapes = ((),) * nout
        given = (out,) if nout == 1 else out
        if not isinstance(given, tuple) or len(given) != nout:
            raise _errors.make(f"epitoolbox:{name}:outType",
                               f"out= is {'an array' if nout == 1 else f'a tuple of {nout} arrays'}")
        return call(nout, args, tuple(zip(given, shapes)))

    function.__name__ = function.__qualname__ = name
    function.__module__ = "epitoolbox"
    function.__doc__ = _docs.text(name)
    return function
