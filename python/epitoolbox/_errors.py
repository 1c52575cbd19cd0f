# SPDX-License-Identifier: BSD-3-Clause
"""The exceptions of the toolbox's functions.

Every error a function raises derives from :class:`Error` and from the
built-in exception that fits it, and carries the identifier of the error,
``epitoolbox:<function>:<reason>``, the same in every host::

    try:
        x, t = epitoolbox.roundcone(y, s)
    except epitoolbox.Error as err:
        print(err.identifier)

A Ctrl-C during a call raises a plain :class:`KeyboardInterrupt`.
"""


class Error(Exception):
    """An error of a toolbox function; ``identifier`` names it."""

    def __init__(self, message, identifier=""):
        super().__init__(message)
        self.identifier = identifier


class InputTypeError(Error, TypeError):
    """Wrong number of inputs or outputs, wrong class, complex, sparse or
    a memory layout that cannot be read in place."""


class InputValueError(Error, ValueError):
    """Shapes that do not agree, or values a function refuses."""


class OutOfMemoryError(Error, MemoryError):
    """No memory for an output or for a driver's scratch."""


class ComputationError(Error, RuntimeError):
    """The computation failed for another reason."""


# The reasons of type errors; outOfMemory and computationFailed have classes
# of their own, every other reason is a value error.
_TYPE_REASONS = frozenset({
    "inputCount", "outputCount", "complexInput", "classMismatch", "sparseInput",
    "arraySubclass", "notContiguous", "byteOrder", "outType",
})


def kind_of(reason):
    """The exception class of an error reason."""
    if reason in _TYPE_REASONS:
        return InputTypeError
    if reason == "outOfMemory":
        return OutOfMemoryError
    if reason == "computationFailed":
        return ComputationError
    return InputValueError


def make(identifier, message):
    """The exception for ``identifier``, its text ``message`` after the
    function's name (called by the extension modules)."""
    function, reason = identifier.split(":")[1:3]
    return kind_of(reason)(f"{function}: {message}", identifier)
