#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Python archives of make dist: the wheel installs into a fresh virtual
# environment (offline, nothing else fetched) and its functions run; the
# source archive holds setup.py and every source it compiles.
# Usage: check_python_dist.sh DIST_DIR
set -eu
dist=$1
version=$(head -n 1 "$(dirname "$0")/../VERSION")
wheel=$(ls "$dist"/epitoolbox-"$version"-*.whl)
sdist="$dist/epitoolbox-$version.python.tar.gz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-index --no-deps "$wheel"
(cd "$work" && "$work/venv/bin/python" -c "
import numpy as np, epitoolbox as ept
x, t = ept.roundcone(np.array([3.0, 4.0]), 0.0)
assert x.tolist() == [1.5, 2.0] and float(t) == 2.5
assert ept.__version__ == '$version'
print('python wheel:', len([n for n in ept.__all__ if n[0].islower()]), 'functions called')")
for member in setup.py pyproject.toml VERSION src/functions.txt src/flags.txt src/image/host_python.h python/epitoolbox/__init__.py; do
  tar tzf "$sdist" | grep -q "^epitoolbox-$version/$member$" || { echo "FAIL $sdist lacks $member"; exit 1; }
done
echo "python source archive: $(tar tzf "$sdist" | wc -l) files"
