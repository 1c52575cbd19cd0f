# SPDX-License-Identifier: BSD-3-Clause
"""The docstrings: every example runs as a doctest, and the errors each
lists are those of the function's help file (toolbox/<name>.m), message
and identifier, under the built-in type the package raises, plus the
host's own layout errors."""

import doctest
import re
from pathlib import Path

import numpy as np
import pytest

import epitoolbox as ept
from epitoolbox import _errors

ROOT = Path(__file__).resolve().parents[2]
NAMES = [n for n in ept.__all__ if n[0].islower()]
HOST_REASONS = {"arraySubclass", "notContiguous", "byteOrder", "outType", "outShape", "outOverlap"}
BUILTIN = {_errors.InputTypeError: "TypeError", _errors.InputValueError: "ValueError",
           _errors.OutOfMemoryError: "MemoryError", _errors.ComputationError: "RuntimeError"}


def help_errors(name):
    """(message, identifier) pairs of the help file's Errors section: each
    message on its own line, its identifier on a line below it."""
    pairs, message = [], None
    for line in (ROOT / "toolbox" / f"{name}.m").read_text(encoding="utf-8").splitlines():
        m = re.match(r'^%     "([^"]*)"', line)
        if m:
            message = m.group(1)
        m = re.match(r"^%       (epitoolbox:\S+)", line)
        if m:
            pairs.append((message, m.group(1)))
    return pairs


def doc_errors(doc):
    """(type, message, identifier) of the docstring's Raises section."""
    section = doc.split("\nRaises\n------\n", 1)[1].split("\n\n", 1)[0]
    found, kind = [], None
    for line in section.splitlines():
        m = re.match(r"^(\w+Error) ", line)
        if m:
            kind = m.group(1)
        m = re.match(r'^    "(.*)" \(``(epitoolbox:[^`]+)``\)$', line)
        if m:
            found.append((kind, m.group(1), m.group(2)))
    return found


@pytest.mark.parametrize("name", NAMES)
def test_docstring_errors_are_the_help_files(name):
    doc = getattr(ept, name).__doc__
    listed = doc_errors(doc)
    assert sorted((m, i) for _, m, i in listed if i.split(":")[2] not in HOST_REASONS) == sorted(help_errors(name))
    assert {i.split(":")[2] for _, _, i in listed} >= HOST_REASONS
    for kind, _, identifier in listed:
        assert identifier.split(":")[1] == name
        assert kind == BUILTIN[_errors.kind_of(identifier.split(":")[2])]


@pytest.mark.parametrize("name", NAMES)
def test_docstring_examples_run(name):
    doc = getattr(ept, name).__doc__
    for heading in ("Parameters\n----------", "Returns\n-------", "Examples\n--------"):
        assert heading in doc
    test = doctest.DocTestParser().get_doctest(doc, {"np": np, "ept": ept}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0 and runner.tries > 2


def test_host_errors_are_documented_as_raised():
    # The documented texts of the host's own errors are the raised ones.
    doc = ept.roundcone.__doc__
    texts = {i.split(":")[2]: m for _, m, i in doc_errors(doc)}
    with pytest.raises(TypeError) as caught:
        ept.roundcone(np.zeros((2, 2)).T, np.zeros(2))
    assert str(caught.value) == "roundcone: " + texts["notContiguous"]
    with pytest.raises(TypeError) as caught:
        ept.roundcone(np.zeros(2, dtype=">f8"), np.zeros(1))
    assert str(caught.value) == "roundcone: " + texts["byteOrder"]


def test_stubs_name_every_export():
    import ast
    stub = Path(ept.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    defined = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    assert set(ept.__all__) <= defined
    assert Path(ept.__file__).with_name("py.typed").exists()


def test_out_errors_are_documented_as_raised():
    texts = {i.split(":")[2]: m for _, m, i in doc_errors(ept.roundcone.__doc__)}
    y, s = np.zeros((2, 2)), np.zeros(2)
    for out, reason in (((np.empty((2, 2), dtype=np.float32), np.empty(2)), "outType"),
                        ((np.empty(4), np.empty(2)), "outShape"), ((y, np.empty(2)), "outOverlap")):
        with pytest.raises(ept.Error) as caught:
            ept.roundcone(y, s, out=out)
        assert str(caught.value) == "roundcone: " + texts[reason]
