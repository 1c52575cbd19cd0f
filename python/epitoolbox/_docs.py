# SPDX-License-Identifier: BSD-3-Clause
"""The docstrings of the functions, one file per function beside this one
(docs/<name>.rst, NumPy docstring convention)."""

from pathlib import Path

_FOLDER = Path(__file__).with_name("docs")


def text(name):
    """The docstring of function `name` (empty when its file is missing),
    without the licence line at its end."""
    try:
        source = (_FOLDER / f"{name}.rst").read_text(encoding="utf-8")
    except OSError:
        return ""
    return "".join(line for line in source.splitlines(keepends=True)
                   if not line.startswith(".. SPDX-License-Identifier:")).rstrip() + "\n"
