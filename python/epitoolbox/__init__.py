# SPDX-License-Identifier: BSD-3-Clause
"""Exact epigraph projections, mixed-norm ball projection, difference
operators with exact adjoints and factor products, for NumPy arrays.

Layout
------
One rule holds for every function: a C-ordered NumPy array of shape
``(a0, ..., ak)`` is read as the column-major array of sizes
``(ak, ..., a0)`` that the toolbox's help files describe. The memory is the
same, and so are the bits of every result. So a pixel's vector is the
*last* axis, and an image of ``C`` channels is ``(C, H, W)``; a
channel-last ``(H, W, C)`` image cannot be told from a channel-first one of
other sizes: pass ``np.ascontiguousarray(img.transpose(2, 0, 1))``.

Inputs are ``float64`` NumPy arrays (``int32`` for neighbour lists),
C-contiguous and aligned, with at most 4 dimensions; Python numbers and
lists are converted. Other arrays are refused, never copied in secret:
pass ``np.ascontiguousarray(a)`` for a Fortran-ordered or strided one.
Outputs are new arrays, filled in place and returned without a copy; in a
solver loop ``out=`` (an array, or a tuple of two for the functions with
two outputs) has them written into the caller's arrays instead, which must
have the shape of the output, be float64, C-contiguous and writeable and
overlap no input; they are returned.

Errors derive from :class:`epitoolbox.Error` and from the built-in type
that fits (``TypeError``, ``ValueError``, ``MemoryError``,
``RuntimeError``); ``err.identifier`` is ``epitoolbox:<function>:<reason>``.
"""

from ._built import FUNCTIONS as _FUNCTIONS, VERSION as __version__
from ._errors import (Error, InputTypeError, InputValueError, OutOfMemoryError,
                      ComputationError)
from . import _functions

__all__ = list(_FUNCTIONS) + ["Error", "InputTypeError", "InputValueError",
                              "OutOfMemoryError", "ComputationError"]

for _name in _FUNCTIONS:
    globals()[_name] = _functions.make(_name)
del _name
