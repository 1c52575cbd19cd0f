# SPDX-License-Identifier: BSD-3-Clause
"""One Markdown table of the speed targets from one `make bench` run.

Reads what make bench leaves in its folder (build/bench by default):
serial.json and threaded.json (the C++ suites, Google Benchmark's JSON),
threads.md and threads_loaded.md (threads_bench --compare, idle and with
a busy process on every processor), octave.md (bench_toolbox and the
rest of the Octave benchmarks). Prints a row per target: the figure
reached, the control it is measured against in the same run, and whether
the target is met. A row whose input is missing is listed as skipped.

    /usr/bin/python3 bench/summary.py [FOLDER]
"""

import json
import os
import re
import sys

# blockclip: each cell's factor (the fastest exact method's speed-up over
# the baseline timed in the same case), by shape and radius in percent; the
# target is 1.2 times it.
BLOCKCLIP_FACTORS = {
    (1000, 100): (7.6, 2.8, 3.8, 5.2),
    (100, 1000): (5.3, 3.3, 4.5, 6.2),
    (1000, 1000): (6.4, 4.2, 5.8, 8.2),
    (2000, 2000): (6.7, 3.9, 5.8, 8.4),
    (100000, 3): (5.9, 2.9, 2.9, 4.0),
    (3, 100000): (5.7, 3.2, 6.1, 9.1),
    (10000, 10): (8.0, 2.7, 2.8, 3.5),
}
RADII = (1, 10, 50, 90)
# threads_bench --compare on the machine as it is, and with a busy process on
# every processor (--load); the scaling line it prints where it measures one.
THREADS_FILES = ("threads.md", "threads_loaded.md")
SCALING_LINE = re.compile(r"4-thread scaling of register-only code[^:]*: ([0-9.]+)x")
BLOCKCLIP_MARGIN = 1.2


class Missing(Exception):
    """An input a row needs is not in this run's outputs."""


def load_suite(path):
    """Median rows of a Google Benchmark JSON file: name -> (ns per iteration, counters)."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        try:
            data = json.load(f)
        except ValueError:  # a run stopped while writing it
            return None
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    rows = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        if name.endswith("/real_time"):  # cases timed in real time say so in their names
            name = name[: -len("/real_time")]
        if b.get("run_type") == "iteration" and name in rows:
            continue  # an aggregate (or an earlier repetition) is already there
        rows[name] = (b["real_time"] * scale[b.get("time_unit", "ns")], b)
    return rows


def read_tables(path):
    """Every Markdown table of a file: a list of (header, rows), each row a dict by column."""
    if not os.path.exists(path):
        return None
    tables, header, rows = [], None, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith("|"):
                if header:
                    tables.append((header, rows))
                header, rows = None, []
                continue
            cells = [c.strip() for c in line.strip("|").split("|")]
            if header is None:
                # A name that repeats (threads_bench's speed-ups) is told
                # apart by its column's number.
                header = [c if c not in cells[:i] else f"{c} #{i}" for i, c in enumerate(cells)]
            elif all(set(c) <= set("-:") for c in cells):
                continue
            else:
                rows.append(dict(zip(header, cells)))
    if header:
        tables.append((header, rows))
    return tables


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return float("nan")


class Run:
    def __init__(self, folder):
        self.folder = folder
        self.serial = load_suite(os.path.join(folder, "serial.json"))
        self.threaded = load_suite(os.path.join(folder, "threaded.json"))
        self.threads = {name: read_tables(os.path.join(folder, name)) for name in THREADS_FILES}
        self.octave = read_tables(os.path.join(folder, "octave.md"))

    def case(self, name, threaded=False):
        suite = self.threaded if threaded else self.serial
        if suite is None:
            raise Missing(("threaded.json" if threaded else "serial.json") + " is missing or unreadable")
        if name not in suite:
            raise Missing(f"no case {name}")
        return suite[name]

    def of_copy(self, name):
        """The same run's copy time of the same bytes over the driver's time."""
        ns, row = self.case(name)
        return row["copy_ns"] / ns

    def over_copy(self, name):
        """The driver's time over the copy's."""
        return 1.0 / self.of_copy(name)

    def scaling(self, threads):
        """Register-only work on one thread over the same work split over `threads`."""
        return self.case("scaling/threads:1")[0] / self.case(f"scaling/threads:{threads}")[0]

    def speed_up(self, name):
        return self.case(name)[0] / self.case(name, threaded=True)[0]

    def octave_table(self, wanted, unwanted=()):
        if self.octave is None:
            raise Missing("octave.md is missing")
        for header, rows in self.octave:
            if all(w in header for w in wanted) and not any(u in header for u in unwanted):
                return rows
        raise Missing("octave.md has no table with " + ", ".join(wanted))

    def threads_table(self, name):
        """threads_bench's rows in file `name`, the columns of its speed-ups by
        kind of thread, and the register-only scalings the program printed."""
        if self.threads[name] is None:
            raise Missing(f"{name} is missing")
        for header, rows in self.threads[name]:
            if "serial us" in header:
                kinds = [(header[i], header[i - 1].replace(" us", "")) for i in range(1, len(header))
                         if header[i].startswith("speed-up")]
                with open(os.path.join(self.folder, name)) as f:
                    scalings = [float(m) for m in SCALING_LINE.findall(f.read())]
                return rows, kinds, scalings
        raise Missing(f"{name} has no table of serial times")


def fmt(value, digits=2):
    return f"{value:.{digits}f}"


def at_least(values, bound):
    return "yes" if all(v >= bound for v in values) else "no"


def at_most(values, bound):
    return "yes" if all(v <= bound for v in values) else "no"


def rows_of(run):
    """(target, figure, control, met) for every target, or (target, None, reason, None)."""
    out = []

    def row(target, compute):
        try:
            out.append((target,) + compute())
        except Missing as e:
            out.append((target, None, str(e), None))

    def copy_row(function, cases, bound):
        def compute():
            figures = [(label, run.of_copy(f"{function}/{case}")) for label, case in cases]
            text = ", ".join(f"{fmt(v)} ({label})" for label, v in figures)
            return text, "copy of the same bytes, same case", at_least([v for _, v in figures], bound)
        return compute

    big = 1 << 22
    row("`roundcone` >= 0.75 of copy, 2^22 pixels, serial",
        copy_row("roundcone", [(f"n = {n}", f"n:{n}/pixels:{big}") for n in (2, 3, 4, 8)], 0.75))
    for function in ("gridgrad", "griddiv"):
        row(f"`{function}` >= 0.75 of copy, 2048 x 2048 x 3, serial",
            copy_row(function, [("C = 3", "side:2048/channels:3")], 0.75))
    for function in ("graphgrad", "graphdiv"):
        row(f"`{function}` >= 0.5 of copy, 2048 x 2048 x 3, K = 8, serial",
            copy_row(function, [("C = 3", "side:2048/channels:3/K:8")], 0.5))
    row("`graphdiv` >= 0.5 of copy, irregular 256 x 256 x 3, K = 23, serial",
        copy_row("graphdiv_irregular", [("C = 3", "side:256/channels:3")], 0.5))

    def scans(functions, bound):
        def compute():
            parts, values = [], []
            for function in functions:
                figures = []
                for n in (2, 4, 8):
                    v = run.over_copy(f"{function}/n:{n}/pixels:{1 << 20}")
                    figures.append(fmt(v, 1))
                    values.append(v)
                parts.append(f"{function} " + ", ".join(figures))
            return ("; ".join(parts) + " x the copy's time (n = 2, 4, 8)",
                    "copy of the same bytes, same case", at_most(values, bound))
        return compute

    row("scans within 2x of copy at n <= 8", scans(("supcone", "crestpull", "peakcone"), 2.0))
    row("weighted scans within 2.5x of copy at n <= 8", scans(("supcone_weighted", "crestpull_weighted"), 2.5))

    def dyadsum():
        ns, b = run.case("dyadsum/side:256/slices:16")
        part = b["flops"] / ns / (b["peak_flops"] / 1e9)
        return (f"{fmt(part)} of peak ({fmt(b['flops'] / ns)} GFLOP/s)",
                f"register-only peak loop, same case ({fmt(b['peak_flops'] / 1e9)} GFLOP/s)", at_least([part], 0.75))
    row("`dyadsum` 256 x 256 >= 0.75 of peak", dyadsum)

    def blockclip():
        missed = []
        for (m, n), factors in BLOCKCLIP_FACTORS.items():
            for radius, factor in zip(RADII, factors):
                ns, b = run.case(f"blockclip/M:{m}/N:{n}/radius%:{radius}")
                speed_up = b["baseline_ns"] / ns
                if speed_up < BLOCKCLIP_MARGIN * factor:
                    missed.append(f"{m} x {n} at {radius}%: {fmt(speed_up)} < {fmt(BLOCKCLIP_MARGIN * factor)}")
        cells = len(BLOCKCLIP_FACTORS) * len(RADII)
        text = f"{cells - len(missed)} of {cells} cells" + (" (missed: " + "; ".join(missed) + ")" if missed else "")
        return text, "previous projection timed in the same case", "yes" if not missed else "no"
    row("`blockclip` speed-up >= 1.2 x each cell's factor", blockclip)

    def graphdiv_sparse():
        rows = run.octave_table(["alternative / ours"])
        found = [r for r in rows if r.get("function") == "graphdiv"
                 and ("K = 23" in r.get("case", "") or "irregular" in r.get("case", ""))]
        if not found:
            raise Missing("octave.md has no graphdiv row on an irregular graph (K = 23)")
        values = [number(r["alternative / ours"]) for r in found]
        text = ", ".join(f"{fmt(v)}x ({r['case']})" for v, r in zip(values, found))
        return text, "sparse `D' * y` in Octave, same run", at_least(values, 1.5)
    row("`graphdiv` >= 1.5x sparse `D' * y`, irregular 256 x 256", graphdiv_sparse)

    def native_zeros():
        rows = run.octave_table(["ours / zeros"], ["alternative / ours"])
        wanted = ("roundcone", "ridgecone", "gridgrad", "graphgrad")
        found = [r for r in rows if r.get("function") in wanted]
        if not found:
            raise Missing("octave.md has no row of the functions against zeros")
        values = [number(r["ours / zeros"]) for r in found]
        text = ", ".join(f"{r['function']} {fmt(v)}" for v, r in zip(values, found))
        return text + " x zeros' time", "`zeros` of the outputs, same run", at_most(values, 0.8)
    row("native Octave calls <= 0.8x `zeros` of outputs, 2^22 pixels", native_zeros)

    def graphdiv_threads():
        v = run.speed_up("graphdiv/side:1024/channels:1/K:8")
        s4, s3 = run.scaling(4), run.scaling(3)
        return (f"{fmt(v)}x over the serial program",
                f"register-only scaling {fmt(s4)} on 4 threads ({fmt(s3)} on 3); 0.8 of it is {fmt(0.8 * s4)}",
                at_least([v], 0.8 * s4))
    row("`graphdiv` threaded, 2^20 pixels, one channel >= 0.8 x the machine's scaling", graphdiv_threads)

    def four_thread_scaling(scalings):
        """The lowest scaling threads_bench printed in its run, else the serial suite's."""
        return min(scalings) if scalings else run.scaling(4)

    def never_slower(name):
        def compute():
            rows, kinds, scalings = run.threads_table(name)
            parts, values = [], []
            for column, kind in kinds:
                cells = [(number(r[column]), r) for r in rows]
                low, r = min(cells, key=lambda c: c[0])
                slow = sum(1 for v, _ in cells if v < 0.95)
                parts.append(f"{kind}: lowest {fmt(low)} ({r['case']} at {r['pixels']}), "
                             f"{slow} of {len(cells)} below 0.95")
                values.append(low)
            control = "serial call, same buffers, in turn"
            if scalings:
                control += "; register-only 4-thread scaling " + ", ".join(fmt(v) for v in scalings)
            return "; ".join(parts), control, at_least(values, 0.95)
        return compute

    def medium(name):
        def compute():
            rows, kinds, scalings = run.threads_table(name)
            s4 = four_thread_scaling(scalings)
            medium_rows = [r for r in rows if r.get("threads") == "4" and 500 <= number(r.get("serial us")) <= 10000]
            if not medium_rows:
                raise Missing(f"{name} has no 4-thread call of 0.5 to 10 ms serially")
            parts, values = [], []
            for column, kind in kinds:
                cells = [number(r[column]) for r in medium_rows]
                parts.append(f"{kind}: {fmt(min(cells))} to {fmt(max(cells))}")
                values.append(min(cells))
            return ("; ".join(parts) + f" ({len(medium_rows)} calls)",
                    f"serial call; register-only scaling {fmt(s4)} on 4 threads",
                    at_least(values, 1.3) if s4 >= 1.3 else "the machine's scaling is below 1.3")
        return compute

    for name, how in zip(THREADS_FILES, ("machine as found", "loaded on every core")):
        row(f"threaded never slower than serial beyond 5%, 2^14 to 2^22 pixels, {how}", never_slower(name))
        row(f"medium calls (0.5 to 10 ms serial) >= 1.3x on 4 threads, {how}", medium(name))

    out.append(("threaded within 1.1x of the OpenMP team of commit 517156f", None,
                "not part of make bench (needs a build of that commit)", None))
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bench")
    run = Run(folder)
    print("| target | figure reached | control (same run) | met? |")
    print("|---|---|---|---|")
    skipped = []
    for target, figure, control, met in rows_of(run):
        if figure is None:
            skipped.append(f"- {target}: skipped, {control}")
        else:
            print(f"| {target} | {figure} | {control} | {met} |")
    if skipped:
        print("\nNot in this summary:\n")
        print("\n".join(skipped))


if __name__ == "__main__":
    main()
