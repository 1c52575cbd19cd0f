# SPDX-License-Identifier: BSD-3-Clause
"""Shared settings of the Python suites: hypothesis runs derandomized and
keeps no example database, so that a run depends on nothing but the code."""

import os

from hypothesis import HealthCheck, settings

settings.register_profile("toolbox", derandomize=True, database=None, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile(os.environ.get("TOOLBOX_HYPOTHESIS_PROFILE", "toolbox"))
