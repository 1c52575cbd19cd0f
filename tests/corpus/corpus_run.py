# SPDX-License-Identifier: BSD-3-Clause
"""python3 corpus_run.py INPUTS RESULTS: calls every function of the corpus
written by "corpus_run inputs" through the Python package that is first on
the path, each with the corpus's output count, and writes each outcome in
the text form of the C++ runner: the error identifier and message (without
the "name: " prefix), or every output's sizes and the bits of its elements
in hex. The sizes are those of the column-major reading (the NumPy shape
reversed), trailing sizes of 1 dropped down to two, as the other hosts
report them."""

import importlib
import sys

import numpy as np

import epitoolbox

QUIET_NAN = np.uint64(0x7ff8000000000000)


def parse_input(line):
    parts = line.split()
    kind, nd = parts[1], int(parts[2])
    dims = [int(d) for d in parts[3:3 + nd]]
    values = parts[3 + nd:]
    shape = tuple(reversed(dims))
    if kind == "i":
        return np.array([int(v) for v in values], dtype=np.int32).reshape(shape)
    bits = np.array([int(v, 16) for v in values], dtype=np.uint64)
    return bits.view(np.float64).reshape(shape)


def host_sizes(a):
    sizes = list(reversed(a.shape)) + [1] * max(0, 2 - a.ndim)
    while len(sizes) > 2 and sizes[-1] == 1:
        sizes.pop()
    return sizes


def output_line(y):
    sizes = host_sizes(y)
    words = y.reshape(-1).view(np.uint64).copy()
    words[np.isnan(y.reshape(-1))] = QUIET_NAN
    fields = [str(len(sizes))] + [str(s) for s in sizes] + ["%016x" % w for w in words.tolist()]
    return "out " + " ".join(fields) + "\n"


def main(inputs_path, results_path):
    modules = {}
    with open(inputs_path, encoding="ascii") as source, open(results_path, "w", encoding="ascii") as out:
        index = 0
        for line in source:
            _, name, nlhs, nin = line.split()
            nlhs, nin = int(nlhs), int(nin)
            args = tuple(parse_input(source.readline()) for _ in range(nin))
            if name not in modules:
                modules[name] = importlib.import_module("epitoolbox._" + name)
            index += 1
            out.write(f"call {index} {name}\n")
            try:
                result = modules[name].call(nlhs, args)
            except epitoolbox.Error as err:
                message = str(err)
                prefix = name + ": "
                out.write(f"error {err.identifier} {message[len(prefix):] if message.startswith(prefix) else message}\n")
                continue
            outputs = (result,) if nlhs == 1 else result
            out.write(f"ok {nlhs}\n")
            for y in outputs:
                out.write(output_line(y))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
