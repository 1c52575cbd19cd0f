# SPDX-License-Identifier: BSD-3-Clause
"""The Python demo, small: both results beat the noisy input, the picture
is written, and the local bound is the Octave demo's for the same image."""

import runpy
import types
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def load_demo():
    path = ROOT / "toolbox" / "demos" / "demo_denoise.py"
    return types.SimpleNamespace(**runpy.run_path(str(path), run_name="demo_denoise"))


def test_demo_denoise_runs_small(tmp_path, capsys):
    pytest.importorskip("PIL")
    demo = load_demo()
    out = tmp_path / "denoise.png"
    values = demo.main(["--out", str(out), "--size", "32", "--iterations", "30", "30", "--every", "30"])
    assert values[1] > values[0] and values[2] > values[0]
    assert out.stat().st_size > 0
    # The image and the local total variation are the Octave demo's
    # (demo_denoise('...', 'Size', 64) prints "bound 389.337").
    grid_bound = demo.total_variation(
        demo.Operator(lambda x: demo.ept.gridgrad(x).reshape(64, 64, 6), None,
                      lambda u: (u ** 2).sum(-1) ** 0.5, 0.3), demo.demo_image(64))
    assert f"{grid_bound:.6g}" == "389.337"
