# SPDX-License-Identifier: BSD-3-Clause
"""bench/summary.py on a small made-up run: the ratios it forms, the side of
each bound it reads, and the targets it lists as skipped."""

import sys
import types
import json
import pathlib

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2] / "bench" / "summary.py"
# The summary script is not a package module: load it from its file.
summary = types.ModuleType("bench_summary")
summary.__file__ = str(SOURCE)
sys.modules["bench_summary"] = summary
exec(compile(SOURCE.read_text(), str(SOURCE), "exec"), summary.__dict__)

THREADS = """ 18:00:00 up 1 day,  load average: 1.00, 1.00, 1.00
serial cut 262144 elements, the team kept between calls; calls serial and threaded in turn, 0 us apart

| case | threads | pixels | serial us | per-call threads us | speed-up | team us | speed-up |
|---|---|---|---|---|---|---|---|
| supcone n=4 | 4 | 2^18 | 4000.0 | 2000.0 | 2.00 | 2500.0 | 1.60 |
| gridgrad C=1 | 3 | 2^14 | 24.0 | 25.5 | 0.94 | 24.0 | 1.00 |
"""


def write_run(folder, copy_ns_of_n):
    # Two repetitions' median and mean: only the median may be read.
    cases = []
    for n, copy_ns in copy_ns_of_n.items():
        name = f"roundcone/n:{n}/pixels:{1 << 22}"
        for aggregate, time in (("median", 100.0), ("mean", 1.0)):
            cases.append({"name": f"{name}/real_time_{aggregate}", "run_name": f"{name}/real_time",
                          "run_type": "aggregate",
                          "aggregate_name": aggregate, "real_time": time, "time_unit": "ms",
                          "copy_ns": copy_ns})
    (folder / "serial.json").write_text(json.dumps({"benchmarks": cases}))
    (folder / "threads.md").write_text(THREADS)
    # The loaded run, as a threads_bench that measures the scaling prints it.
    scaling = "machine's own 4-thread scaling of register-only code (1 thread against 4, this run): {}x\n"
    (folder / "threads_loaded.md").write_text(scaling.format("1.20") + THREADS + scaling.format("1.50"))


def rows_by_target(folder):
    return {r[0]: r[1:] for r in summary.rows_of(summary.Run(str(folder)))}


@pytest.mark.parametrize("copy_ms, met", [(80.0, "yes"), (74.0, "no")])
def test_of_copy_and_threads(tmp_path, copy_ms, met):
    write_run(tmp_path, {2: copy_ms * 1e6, 3: 90e6, 4: 90e6, 8: 90e6})
    rows = rows_by_target(tmp_path)
    figure, control, verdict = rows["`roundcone` >= 0.75 of copy, 2^22 pixels, serial"]
    assert figure.startswith(f"{copy_ms / 100:.2f} (n = 2), 0.90 (n = 3)")
    assert verdict == met
    figure, _, verdict = rows["threaded never slower than serial beyond 5%, 2^14 to 2^22 pixels, machine as found"]
    assert "per-call threads: lowest 0.94 (gridgrad C=1 at 2^14), 1 of 2 below 0.95" in figure
    assert "team: lowest 1.00 (gridgrad C=1 at 2^14), 0 of 2 below 0.95" in figure
    assert verdict == "no"
    # No scaling rows in the suites: the medium-call row is skipped, not guessed;
    # the loaded run's own lowest scaling is its control.
    assert rows["medium calls (0.5 to 10 ms serial) >= 1.3x on 4 threads, machine as found"][0] is None
    figure, control, verdict = rows["medium calls (0.5 to 10 ms serial) >= 1.3x on 4 threads, loaded on every core"]
    assert figure == "per-call threads: 2.00 to 2.00; team: 1.60 to 1.60 (1 calls)"
    assert "scaling 1.20 on 4 threads" in control
    assert verdict == "the machine's scaling is below 1.3"


def test_missing_inputs_are_skipped(tmp_path):
    rows = rows_by_target(tmp_path)
    assert all(figure is None for figure, _, _ in rows.values())
    assert "serial.json is missing" in rows["`dyadsum` 256 x 256 >= 0.75 of peak"][1]
